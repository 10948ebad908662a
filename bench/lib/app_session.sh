# shellcheck shell=bash
# Sourced by the benchmark scripts that run the real application (whole_process.sh,
# disk_writes.sh): what they say, what they read of a process, and the session they
# start it in. Brings scripts/lib/wait_for.sh with it.

# shellcheck source=../../scripts/lib/wait_for.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wait_for.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*" >&2; }

# Bytes the process has caused to be written to storage so far.
written_bytes() { awk '/^write_bytes:/ {print $2}' "/proc/$1/io" 2>/dev/null || echo 0; }
# Bytes the process has handed to write() and its kind so far (the page cache's view:
# what it wrote, not the whole pages the disk then writes).
handed_bytes() { awk '/^wchar:/ {print $2}' "/proc/$1/io" 2>/dev/null || echo 0; }
# Nanoseconds a thread has run (exact, where the clock ticks of stat count in 10 ms).
run_ns() { awk '{print $1}' "$1" 2>/dev/null || echo 0; }

# app_home HOME CONFIG RUNTIME: the application's home, its settings folder (with the
# Ostrivan folder made) and a private runtime folder; the data, cache and state folders
# are the home's own. X11 only, and no session bus inherited from the caller.
app_home() {
    export HOME=$1 XDG_CONFIG_HOME=$2 XDG_DATA_HOME="$1/.local/share" \
        XDG_CACHE_HOME="$1/.cache" XDG_STATE_HOME="$1/.local/state" XDG_RUNTIME_DIR=$3
    mkdir -p "$XDG_CONFIG_HOME/Ostrivan" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
}

# start_tray_host WORK: trayer as the tray host on $DISPLAY, its output in
# WORK/trayer.log, its pid added to `pids`; fails when its panel does not show.
start_tray_host() {
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$1/trayer.log" 2>&1 &
    pids+=("$!")
    has_panel() { grep -q '"panel": ("panel" "trayer")' <<<"$(xwininfo -root -tree)"; }
    wait_while_alive "${pids[-1]}" has_panel || fail "trayer did not start"
}
