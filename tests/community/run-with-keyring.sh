#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked
# gnome-keyring (Secret Service) and a temporary home, so the user's own
# keyring is never touched:  run-with-keyring.sh <command> [arguments...]
set -eu

for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run-with-keyring.sh: $tool is missing (scripts/setup installs it)" >&2
        exit 1
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tambrel-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/.config" "$tmp/.local/share" "$tmp/.cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"

export HOME="$tmp"
export XDG_CONFIG_HOME="$tmp/.config"
export XDG_DATA_HOME="$tmp/.local/share"
export XDG_CACHE_HOME="$tmp/.cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
# Tells the test that the keyring it talks to is the private one.
export TAMBREL_PRIVATE_KEYRING=1

status=0
dbus-run-session -- sh -c 'printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
    sh "$@" || status=$?
exit "$status"
