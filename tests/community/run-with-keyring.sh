#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked
# gnome-keyring (Secret Service) and a temporary home, so the user's own
# keyring is never touched:  run-with-keyring.sh <command> [arguments...]
# The session's bus starts no service of its own accord (no desktop portal, no
# document portal with its FUSE mount, no second keyring): the one keyring is
# started here and ended with the command, so nothing outlives the run holding
# its output open.
set -eu

for tool in dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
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

# The session's configuration: an empty service folder.
# shellcheck source=../e2e/private_bus.sh
. "$(dirname "$0")/../e2e/private_bus.sh"
private_bus_config "$tmp/bus"

# Inside the session: the keyring in the foreground of a child of ours (so that
# its process is known), unlocked with an empty password; once it owns the
# Secret Service name, the command; then the keyring is ended and waited for.
inside='
printf "\n" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$HOME/keyring.log" &
keyring=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ $tries -gt 1200 ] || ! kill -0 $keyring 2>/dev/null; then
        echo "run-with-keyring.sh: gnome-keyring did not start" >&2
        cat "$HOME/keyring.log" >&2
        kill $keyring 2>/dev/null
        exit 1
    fi
    sleep 0.1
done
status=0
"$@" || status=$?
kill $keyring 2>/dev/null
wait $keyring 2>/dev/null
exit $status
'
status=0
dbus-run-session --config-file="$tmp/bus/session.conf" -- sh -c "$inside" sh "$@" || status=$?
exit "$status"
