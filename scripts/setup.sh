# Shared set-up step of the scripts in this folder (sourced, not run):
# installs the Debian packages the project needs and builds one configuration.
#
#   korvanta_as_root <command...>                  runs it as root (sudo unless root)
#   korvanta_install_packages <package...>       installs only what is missing
#   korvanta_configure <build dir> <cmake args...> configures when the arguments changed
#                                                  (and stops where the folder is not writable)
#   korvanta_build <build dir> <cmake args...>     configures as above, then builds
#   korvanta_build_release                         the release build in build/release

set -euo pipefail

KORVANTA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The test build in build/test, shared by the test run and the test panel so
# that neither reconfigures what the other built.
KORVANTA_TEST_BUILD_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTA_TEST_SEAMS=ON -DKORVANTA_WERROR=ON)

# Building, and running the client.
KORVANTA_BASE_PACKAGES=(
    cmake ninja-build g++ pkg-config ccache
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
    qt6-tools-dev qt6-tools-dev-tools qt6-svg-dev libqt6svg6 qt6-5compat-dev
    libsodium-dev libqrcodegencpp-dev qtkeychain-qt6-dev libsecret-1-0
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
    qml6-module-qtqml-workerscript qml6-module-qtcore qml6-module-qt-labs-settings
    qml6-module-qt5compat-graphicaleffects
    fonts-noto-cjk fonts-noto-color-emoji
    libcap2-bin
    # Go fetches the proxy core's modules over HTTPS on the first build.
    ca-certificates
)

# What the tests use beyond that. dnsmasq-base is only the dnsmasq program
# (the DNS benchmark starts its own copy); the "dnsmasq" package would also
# install and start a system-wide service.
KORVANTA_TEST_PACKAGES=(
    qml6-module-qttest xvfb xauth libgl1-mesa-dri
    dbus-daemon gnome-keyring
    openssl
    trayer
    dnsmasq-base
    util-linux
    # The end-to-end tests: namespaces and veth pairs for TUN mode, and a
    # plain curl inside them; pointer and keyboard input of the X server and
    # the window manager's close request for the tests that drive the window.
    iproute2 curl xdotool libx11-dev
    # The fuzzers: libFuzzer and a clang that knows std::source_location.
    clang-16 libclang-rt-16-dev
)

korvanta_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

korvanta_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    if [ -z "${KORVANTA_APT_UPDATED:-}" ]; then
        korvanta_as_root apt-get update -q
        KORVANTA_APT_UPDATED=1
    fi
    korvanta_as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The proxy core is built with the machine's Go toolchain; Debian 12's own Go
# is too old for it, so a newer one must come first on PATH.
korvanta_check_go() {
    for dir in /usr/local/go/bin "$HOME/go/bin"; do
        case ":$PATH:" in *":$dir:"*) ;; *) [ -x "$dir/go" ] && PATH="$dir:$PATH" ;; esac
    done
    export PATH
    if ! command -v go >/dev/null; then
        echo "No Go toolchain found; the proxy core needs Go 1.25.5 or newer." >&2
        return 1
    fi
}

# Stops with a clear message where this user may not write the build folder
# (a clone that belongs to another user, root say), which ninja would only
# answer with "Permission denied".
korvanta_check_writable() {
    local existing="$1"
    while [ ! -e "$existing" ]; do existing="$(dirname "$existing")"; done
    if [ ! -w "$existing" ]; then
        local owner
        owner="$(stat -c %U "$existing")"
        echo "Cannot build in $1: $existing belongs to $owner, and $(id -un) may not write there." >&2
        echo "Run this as $owner, or clone the project into a folder of your own." >&2
        exit 1
    fi
}

korvanta_configure() {
    local dir="$1"
    shift
    korvanta_check_writable "$dir"
    local stamp="$dir/.korvanta-configure-args"
    if [ ! -f "$dir/CMakeCache.txt" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$*" ]; then
        cmake -S "$KORVANTA_ROOT" -B "$dir" -G Ninja "$@"
        printf '%s' "$*" > "$stamp"
    fi
}

korvanta_build() {
    korvanta_configure "$@"
    cmake --build "$1"
}

# The release build that users run and install, in build/release.
korvanta_build_release() {
    korvanta_install_packages "${KORVANTA_BASE_PACKAGES[@]}"
    korvanta_check_go
    korvanta_build "$KORVANTA_ROOT/build/release" \
        -DCMAKE_BUILD_TYPE=Release -DKORVANTA_TEST_SEAMS=OFF -DKORVANTA_BUILD_TESTS=OFF
}
