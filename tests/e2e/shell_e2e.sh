#!/usr/bin/env bash
# Starts the built tambrel under Xvfb with trayer as the tray host, in a private
# D-Bus session, with HOME and the XDG folders in a temporary folder. Checks that
# the tray icon is embedded, that the dashboard window is mapped at 1180 x 820,
# that a second start leaves the first one alone, that the first refresh wrote
# one record to each history file, and that SIGTERM ends the process cleanly.
# With the AT-SPI walker given, a screen reader reads the
# whole window again and again from the moment the application starts, while
# the first refresh measures a cache of 200,000 files; the application lives on.
# It does so in a few fresh start-ups first (TAMBREL_E2E_ROUNDS, 3 by default),
# each in new XDG folders, and then once more in the run the checks above use.
# Qt tests given after the walker run in the same session against the platform
# bridge itself (TAMBREL_TEST_PLATFORM_ACCESSIBILITY), with the screen reader
# walking them over the bus as well.
# With openbox installed, a window manager runs on the display as on a desktop:
# it reparents, places, focuses and activates the windows, which is what makes
# the application activate and deactivate its windows.
# Every wait is for what a program announces (a window, a root window property,
# the screen reader's "listening", a file), bounded only against a hang
# (scripts/lib/wait_for.sh).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- [${SECONDS}s] $*"; }

# X tools' output is read from a here-string, not a pipe: a reader that stops
# early (grep -q, awk's exit) would break the pipe while the tool still writes
# a large tree, and pipefail would count that as a failure.
# shellcheck source=../../scripts/lib/wait_for.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wait_for.sh"
# shellcheck source=private_bus.sh
. "$(dirname "${BASH_SOURCE[0]}")/private_bus.sh"

# The screen reader is a test tool: under the sanitizers only the application's
# own leaks count (QtDBus keeps a few bytes of the walker's event delivery).
reader() { ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$walker" "$@"; }
# The screen reader has started the accessibility bus and listens (it says so
# in its log): the application started next joins the bus from its first moment.
reader_listening() { # pid log
    listening() { grep -q '^atspi_walker: listening$' "$1"; }
    wait_while_alive "$1" listening "$2"
}

# A fresh start-up read by the screen reader from its first moment, in new XDG
# folders: the application must live through it and end cleanly on SIGTERM.
startup_round() {
    local app=$1 work=$2 walker=$3 round=$4
    local dir="$work/round$round"
    mkdir -p "$dir/config" "$dir/data" "$dir/cache" "$dir/state"
    (
        export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
            XDG_STATE_HOME="$dir/state"
        reader "${TAMBREL_E2E_READ_SECONDS:-5}" Tambrel >"$dir/walker.log" 2>&1 &
        local walker_pid=$!
        reader_listening "$walker_pid" "$dir/walker.log" || { cat "$dir/walker.log"; fail "start-up $round: the screen reader did not start"; }
        "$app" >"$dir/app.log" 2>&1 &
        local app_pid=$!
        local walked=0
        wait "$walker_pid" || walked=$?
        if ! kill -0 "$app_pid" 2>/dev/null; then
            local status=0
            wait "$app_pid" || status=$?
            cat "$dir/app.log"
            fail "start-up $round: the application died (status $status) while a screen reader read it"
        fi
        [ $walked = 0 ] || { cat "$dir/walker.log"; kill -KILL "$app_pid"; fail "start-up $round: the screen reader never found the application"; }
        kill -TERM "$app_pid"
        local status=0
        wait "$app_pid" || status=$?
        [ $status = 0 ] || { cat "$dir/app.log"; fail "start-up $round: exit status $status after SIGTERM"; }
        note "start-up $round read by a screen reader: $(tail -n1 "$dir/walker.log")"
    )
}

inside() {
    local app=$1 work=$2 walker=${3:-}
    shift 3
    local qt_tests=("$@")
    # Not local: the trap runs when the script exits, after this function has returned.
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

    if command -v openbox >/dev/null; then
        openbox --sm-disable >"$work/openbox.log" 2>&1 &
        pids+=($!)
        wm_running() { grep -q 'window id' <<<"$(xprop -root _NET_SUPPORTING_WM_CHECK)"; }
        wait_while_alive "${pids[-1]}" wm_running ||
            { cat "$work/openbox.log" "$work/xvfb.log"; fail "openbox did not start on $DISPLAY"; }
        note "window manager: openbox"
    else
        note "SKIP (window manager): openbox is not installed, so no window manager places, focuses or activates the windows"
    fi

    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        >"$work/trayer.log" 2>&1 &
    pids+=($!)
    panel_id() { awk '/"panel": \("panel" "trayer"\)/ {print $1; exit}' <<<"$(xwininfo -root -tree)"; }
    has_panel() { [ -n "$(panel_id)" ]; }
    wait_while_alive "${pids[-1]}" has_panel || { cat "$work/trayer.log"; fail "trayer did not start"; }
    local panel; panel=$(panel_id)
    note "tray host window $panel"

    local walker_pid=""
    if [ -n "$walker" ]; then
        export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
        local round
        for round in $(seq 1 "${TAMBREL_E2E_ROUNDS:-3}"); do
            startup_round "$app" "$work" "$walker" "$round"
        done
        local t
        for t in "${qt_tests[@]}"; do
            local name; name=$(basename "$t")
            reader 4 "$name" >"$work/$name.walker.log" 2>&1 &
            local reader=$!
            reader_listening "$reader" "$work/$name.walker.log" || { cat "$work/$name.walker.log"; fail "the screen reader did not start"; }
            TAMBREL_TEST_PLATFORM_ACCESSIBILITY=1 "$t" >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; fail "$name failed against the platform bridge"; }
            # The reader stops when the test has left the bus; one that never
            # found it would look for it up to the hang bound.
            kill "$reader" 2>/dev/null || true
            wait "$reader" || true
            note "$name against the platform bridge: $(grep -m1 -o 'active [0-9].*' "$work/$name.log" || echo passed); $(tail -n1 "$work/$name.walker.log")"
        done
        # The screen reader starts the accessibility bus and listens before the application is up.
        reader 6 Tambrel >"$work/walker.log" 2>&1 &
        walker_pid=$!
        pids+=($walker_pid)
        reader_listening "$walker_pid" "$work/walker.log" || { cat "$work/walker.log"; fail "the screen reader did not start"; }
    fi
    "$app" >"$work/app.log" 2>&1 &
    local app_pid=$!
    pids+=($app_pid)

    dashboard_id() {
        awk '/"岚舟 \/ Tambrel": \("tambrel" "Tambrel"\)/ && $0 !~ /22x22|24x24/ {print $1; exit}' <<<"$(xwininfo -root -tree)"
    }
    # (xwininfo without a window id would wait for a click: never call it with an empty one.)
    viewable() {
        local id; id=$(dashboard_id)
        [ -n "$id" ] && grep -q 'Map State: IsViewable' <<<"$(xwininfo -id "$id")"
    }
    wait_until viewable || { cat "$work/app.log"; fail "the dashboard window was not mapped"; }
    local window; window=$(dashboard_id)
    local info; info=$(xwininfo -id "$window")
    grep -q 'Width: 1180' <<<"$info" || fail "dashboard width: $(grep Width <<<"$info")"
    grep -q 'Height: 820' <<<"$info" || fail "dashboard height: $(grep Height <<<"$info")"
    note "dashboard window $window mapped at 1180 x 820"

    if [ -n "$walker_pid" ]; then
        local walked=0
        wait "$walker_pid" || walked=$?
        kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log"; fail "the application died while a screen reader read it"; }
        [ $walked = 0 ] || { cat "$work/walker.log"; fail "the screen reader never found the application"; }
        note "screen reader during start-up: $(tail -n1 "$work/walker.log")"
    fi

    embedded() { grep -q '("tambrel" "Tambrel")' <<<"$(xwininfo -tree -id "$panel")"; }
    wait_until embedded || { xwininfo -tree -id "$panel"; fail "the tray icon was not embedded in trayer"; }
    note "tray icon embedded"

    # The first refresh writes one record to each history file.
    local data="$XDG_DATA_HOME/Ostrivan"
    local files=(disk-snapshots.json cache-snapshots.json)
    local physical=0
    for b in /sys/block/*; do
        [ -e "$b" ] || continue
        case "$(readlink -f "$b")" in /sys/devices/virtual/*) ;; *) physical=1 ;; esac
    done
    if [ $physical -eq 1 ]; then
        files+=(disk-io-history.json)
    else
        note "no physical disk in /sys/block: no disk I/O counters, so no disk-io-history.json is expected"
    fi
    # A file is whole once it reads as a JSON array.
    records() { # file
        if command -v python3 >/dev/null; then
            python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert isinstance(d, list); print(len(d))' "$1"
        else
            [ -s "$1" ] && grep -c '"timestamp"' "$1"
        fi
    }
    for f in "${files[@]}"; do
        wait_until records "$data/$f" || { cat "$work/app.log"; ls -l "$data"; fail "$f was not written as a JSON array"; }
        local count; count=$(records "$data/$f")
        [ "$count" = 1 ] || fail "$f holds $count records, expected 1"
        note "$f holds one record"
    done

    # A second start asks the running one to show its dashboard and ends.
    timeout "$hang_seconds" "$app" >"$work/second.log" 2>&1 || fail "the second start did not end cleanly"
    kill -0 "$app_pid" 2>/dev/null || fail "the first instance ended"
    local windows
    windows=$(grep -c '"岚舟 / Tambrel": ("tambrel" "Tambrel")  1180x820' <<<"$(xwininfo -root -tree)" || true)
    [ "$windows" = 1 ] || fail "expected one dashboard window, found $windows"
    note "second start handed over to the running instance"

    # SIGTERM is a normal quit: the process ends with status 0 (how soon is
    # bench/'s to measure).
    kill -TERM "$app_pid"
    app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
    wait_until app_ended || fail "the process did not end after SIGTERM"
    local status=0
    wait "$app_pid" || status=$?
    [ $status = 0 ] || { cat "$work/app.log"; fail "exit status $status after SIGTERM"; }
    note "SIGTERM ended the process cleanly"
    echo "PASS"
}

if [ "${1:-}" = "--inside" ]; then
    inside "$2" "$3" "${4:-}" "${@:5}"
    exit
fi

app=${1:?usage: shell_e2e.sh path/to/tambrel [path/to/atspi_walker [Qt tests...]]}
walker=${2:-}
qt_tests=("${@:3}")
for tool in Xvfb trayer xwininfo xprop dbus-run-session; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    remove_work_folder "$work" # TAMBREL_E2E_KEEP=1 keeps it
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ -n "$walker" ]; then
    # A cache the first refresh needs a while to measure: 200,000 files.
    for d in $(seq 1 400); do
        mkdir -p "$HOME/.cache/pkg$d"
        (cd "$HOME/.cache/pkg$d" && touch f{1..500} && echo cached >f1)
    done
fi
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# A free display number, chosen by the server itself.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
display=$(wait_for_display "$work/display" "$xvfb_pid") || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$display"

# The session's bus starts the accessibility bus and nothing else.
private_bus_config "$work/bus" org.a11y.Bus
dbus-run-session --config-file="$work/bus/session.conf" -- bash "$0" --inside "$app" "$work" "$walker" "${qt_tests[@]}"
