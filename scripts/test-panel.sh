#!/usr/bin/env bash
# Runs the test panel on its own: a local HTTPS server that plays the
# provider's side (configuration document, panel API, ...) for a test build of
# the client. It prints the environment that points the client at it.
#
#   bash scripts/test-panel.sh [--scenario FILE] [--port N] [--listen 127.0.0.x] [--http] [--ca-out FILE]
#
# Scenario files are described in tests/support/testPanel/testPanel.h; the
# default one is tests/support/testPanel/scenarios/default.json.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvanta_install_packages "${KORVANTA_BASE_PACKAGES[@]}" "${KORVANTA_TEST_PACKAGES[@]}"
korvanta_check_go

dir="$KORVANTA_ROOT/build/test"
korvanta_configure "$dir" "${KORVANTA_TEST_BUILD_ARGS[@]}"
cmake --build "$dir" --target korvanta-test-panel
exec "$dir/tests/support/testPanel/korvanta-test-panel" "$@"
