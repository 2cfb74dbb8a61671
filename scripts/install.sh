#!/usr/bin/env bash
# Builds the client (release build) and installs it for every user of this
# machine with `cmake --install` as root: the launcher, the client, the core
# process and singbox.so in <prefix>/lib/korvanta, "korvanta" in <prefix>/bin
# and the desktop entry and icon under <prefix>/share. The prefix is
# /usr/local unless given (--prefix <folder>); TUN mode needs a folder that
# only root can change. Arguments go to `cmake --install`.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvanta_build_release
# A build with the test seams lets the environment choose what the client
# trusts; `cmake --install` refuses it too, this says so before asking for
# root.
if grep -q '^KORVANTA_TEST_SEAMS:BOOL=ON$' "$KORVANTA_ROOT/build/release/CMakeCache.txt"; then
    echo "install.sh: build/release has the test seams on (KORVANTA_TEST_SEAMS=ON);" \
        "a test build is never installed. Remove build/release and run this again." >&2
    exit 1
fi
korvanta_as_root cmake --install "$KORVANTA_ROOT/build/release" "$@"
