#!/usr/bin/env bash
# Builds the client and runs it. Arguments go to the client.
#
# With the provider's configuration hosts set in cmake/BuildSettings.cmake,
# this is the release build against that provider. While they are still the
# built-in placeholders (under the reserved "invalid" domain), no provider
# exists to sign in to: the test build starts instead against a local demo
# provider (scripts/try-client.sh), with a demo account and three routes.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvanta_install_packages "${KORVANTA_BASE_PACKAGES[@]}"
hosts="$(cmake -P "$KORVANTA_ROOT/cmake/PrintConfigHosts.cmake" 2>&1)"
provider=""
for host in ${hosts//;/ }; do
    case "${host%%:*}" in
        *.invalid | invalid) ;;
        *) provider="$host" ;;
    esac
done

if [ -z "$provider" ]; then
    echo "The built-in provider addresses in cmake/BuildSettings.cmake are placeholders:"
    echo "starting the test build against a local demo provider (test panel and three"
    echo "sing-box peers on this machine) instead."
    exec bash "$KORVANTA_ROOT/scripts/try-client.sh" "$@"
fi

korvanta_build_release

echo "Starting the release build against the provider at ${hosts//;/, }"
exec "$KORVANTA_ROOT/build/release/src/korvanta" "$@"
