#!/usr/bin/env bash
# Builds the test build and runs every test, each benchmark once in its quick
# mode among them, then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests that do not load the Go-built
# proxy core (no benchmark). Exits non-zero on any failure.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvanta_install_packages "${KORVANTA_BASE_PACKAGES[@]}" "${KORVANTA_TEST_PACKAGES[@]}"
korvanta_check_go

jobs="$(nproc)"
status=0

echo "== Test build"
korvanta_build "$KORVANTA_ROOT/build/test" "${KORVANTA_TEST_BUILD_ARGS[@]}"
ctest --test-dir "$KORVANTA_ROOT/build/test" --output-on-failure -j "$jobs" -LE 'benchmark|soak' || status=1

echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
korvanta_build "$KORVANTA_ROOT/build/asan" \
    -DCMAKE_BUILD_TYPE=Debug -DKORVANTA_TEST_SEAMS=ON -DKORVANTA_WERROR=ON -DKORVANTA_SANITIZE=ON
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$KORVANTA_ROOT/build/asan" --output-on-failure -j "$jobs" -LE 'benchmark|quickbench|singbox' || status=1

exit $status
