#!/bin/sh
# Runs the given command inside a D-Bus session of its own whose secret
# service is a GNOME keyring, created fresh in a directory of its own and
# unlocked without a prompt. The bus, the keyring daemon and the keyring's
# files end with the command.
set -eu
keyring="$(mktemp -d)"
trap 'rm -rf "$keyring"' EXIT
mkdir -m 700 "$keyring/data" "$keyring/cache" "$keyring/run"
export KEYRING_DIR="$keyring"
dbus-run-session -- sh -c '
    printf "%s" korvanta-test | XDG_DATA_HOME="$KEYRING_DIR/data" XDG_CACHE_HOME="$KEYRING_DIR/cache" \
        XDG_RUNTIME_DIR="$KEYRING_DIR/run" gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$@"
