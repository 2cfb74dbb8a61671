#!/usr/bin/env bash
# Tries the whole client by hand: builds the test build, starts three local
# sing-box server peers, a file server and the test panel with a demo account
# whose subscription points at the peers, and launches the client against
# them. Everything stops when the client ends. The client keeps its settings
# and logs in build/test/demo-home (remove it to start afresh); its logs are
# sealed to the test key, which korvanta-logdecrypt (built here too) opens.
#
#   bash scripts/try-client.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvanta_install_packages "${KORVANTA_BASE_PACKAGES[@]}" "${KORVANTA_TEST_PACKAGES[@]}"
korvanta_check_go

dir="$KORVANTA_ROOT/build/test"
korvanta_configure "$dir" "${KORVANTA_TEST_BUILD_ARGS[@]}"
cmake --build "$dir" --target korvanta korvanta_client korvanta-demo korvanta-logdecrypt
exec "$dir/tests/e2e/korvanta-demo" "$dir/src/korvanta" "$dir/demo-home"
