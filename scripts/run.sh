#!/usr/bin/env bash
# Builds the client (release build) and runs it. Arguments go to the client.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvanta_build_release

exec "$KORVANTA_ROOT/build/release/src/korvanta" "$@"
