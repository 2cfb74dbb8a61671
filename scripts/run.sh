#!/usr/bin/env bash
# Builds the client (release build) and runs it. Arguments go to the client.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvanta_install_packages "${KORVANTA_BASE_PACKAGES[@]}"
korvanta_check_go
korvanta_build "$KORVANTA_ROOT/build/release" \
    -DCMAKE_BUILD_TYPE=Release -DKORVANTA_TEST_SEAMS=OFF -DKORVANTA_BUILD_TESTS=OFF

exec "$KORVANTA_ROOT/build/release/src/korvanta" "$@"
