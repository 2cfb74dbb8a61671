#!/usr/bin/env bash
# Builds the client (release build) and installs it for every user of this
# machine with `cmake --install` as root: the launcher, the client and
# singbox.so in <prefix>/lib/korvanta, "korvanta" in <prefix>/bin and the
# desktop entry and icon under <prefix>/share. The prefix is /usr/local
# unless given (--prefix <folder>); TUN mode needs a folder that only root
# can change. Arguments go to `cmake --install`.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvanta_build_release
korvanta_as_root cmake --install "$KORVANTA_ROOT/build/release" "$@"
