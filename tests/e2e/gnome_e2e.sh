#!/usr/bin/env bash
# The built tambrel's tray item under GNOME Shell's AppIndicator extension:
#
#     gnome_e2e.sh path/to/tambrel path/to/tray_probe
#
# GNOME Shell runs headless (Wayland, one 1280 x 800 virtual monitor) with the
# packaged AppIndicator extension enabled, in a D-Bus session, a system bus and
# XDG folders of its own; the application runs in it. The extension draws an
# item's icon at 16 px and shows its text label beside it. Read the way the
# extension reads the item:
#   - XAyatanaLabel is the metric's text (CPU 12%, Bat Not reported...) and
#     follows the rotation; the guide holds it; IconAccessibleDesc and
#     AttentionAccessibleDesc are there;
#   - the icon is the small square gauge: 16 px among its sizes;
#   - after the extension has asked for IconAccessibleDesc on two icon changes,
#     GNOME Shell's log holds no error about a property it did not find;
#   - a screenshot of the top bar (taken as GNOME's screenshot tool takes one,
#     gnome_screenshot.js) shows the gauge and the label beside it in glyphs
#     of the panel's font.
# Every wait is for what a program announces (a bus name, a socket, an answer to
# the shell's Eval), bounded only against a hang (scripts/lib/wait_for.sh);
# every process started here is ended at the end.
set -euo pipefail

fail() { echo "FAIL [gnome]: $*"; exit 1; }
note() { echo "-- [gnome ${SECONDS}s] $*"; }

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=../../scripts/lib/wait_for.sh
. "$here/../../scripts/lib/wait_for.sh"
# shellcheck source=private_bus.sh
. "$here/private_bus.sh"

item_interface=org.kde.StatusNotifierItem
metric_text='^(CPU|Mem|Disk|Bat|Cod) ([0-9]+%|Not reported)$'

# One property of the item as gdbus prints it: (<'CPU 12%'>,)
item_property() { # service path name
    gdbus call --session --dest "$1" --object-path "$2" --method org.freedesktop.DBus.Properties.Get \
        "$item_interface" "$3"
}
text_property() { # service path name
    local raw
    raw=$(item_property "$@") || return 1
    sed -E "s/^\(<'(.*)'>,\)$/\1/" <<<"$raw"
}

inside() { # app probe work
    local app=$1 probe=$2 work=$3
    # The probe is a test tool: under the sanitizers only the application's own
    # leaks count (QtDBus keeps a few bytes of a short-lived client).
    run_probe() { ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$probe" "$@"; }
    local pids=()
    stop_all() { stop_processes "${pids[@]}"; }
    trap stop_all EXIT

    local extension
    extension=$(basename "$(compgen -G '/usr/share/gnome-shell/extensions/*appindicator*' | head -n1)")
    gsettings set org.gnome.shell disable-user-extensions false
    gsettings set org.gnome.shell enabled-extensions "['$extension']"

    # The extension's reads of the item's properties, as the bus carries them.
    dbus-monitor --session "type='method_call',interface='org.freedesktop.DBus.Properties',member='Get'" \
        >"$work/gets.log" 2>&1 &
    pids+=($!)
    gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 >"$work/shell.log" 2>&1 &
    local shell=$!
    pids+=("$shell")
    run_probe watcher "$hang_seconds" || { tail -n 30 "$work/shell.log"; fail "the AppIndicator extension's watcher did not start"; }
    local socket
    have_socket() { compgen -G "$XDG_RUNTIME_DIR/wayland-*.lock"; }
    wait_while_alive "$shell" have_socket || fail "GNOME Shell made no Wayland socket"
    socket=$(compgen -G "$XDG_RUNTIME_DIR/wayland-*.lock" | head -n1)
    note "GNOME Shell runs with $extension"

    WAYLAND_DISPLAY=$(basename "$socket" .lock) QT_QPA_PLATFORM=wayland "$app" >"$work/app.log" 2>&1 &
    local app_pid=$!
    pids=("$app_pid" "${pids[@]}")
    local found service path
    found=$(run_probe item "$app_pid" "$hang_seconds") || { cat "$work/app.log"; fail "the item did not appear"; }
    read -r service path <<<"$found"
    note "item $service $path"

    local label guide
    label=$(text_property "$service" "$path" XAyatanaLabel) || fail "no XAyatanaLabel"
    [[ $label =~ $metric_text ]] || fail "XAyatanaLabel is \"$label\", not a metric's text"
    guide=$(text_property "$service" "$path" XAyatanaLabelGuide) || fail "no XAyatanaLabelGuide"
    [ ${#guide} -ge ${#label} ] || fail "the guide \"$guide\" is shorter than the label \"$label\""
    local description
    description=$(text_property "$service" "$path" IconAccessibleDesc) || fail "no IconAccessibleDesc"
    [[ $description =~ $metric_text ]] || fail "IconAccessibleDesc is \"$description\""
    item_property "$service" "$path" AttentionAccessibleDesc >/dev/null || fail "no AttentionAccessibleDesc"
    note "label \"$label\", guide \"$guide\", description \"$description\""

    # The gauge: square pictures, the smallest at the extension's 16 px.
    local sides
    sides=$(item_property "$service" "$path" IconPixmap | grep -oE '\(([0-9]+), [0-9]+, \[' | tr -d '(,[' |
        awk '{ printf "%s%s", sep, ($1 == $2 ? $1 : "x"); sep = " " }')
    note "icon sizes: $sides"
    [[ " $sides " == *" 16 "* && " $sides " != *" x "* ]] || fail "the icon is not the square gauge ($sides)"

    # The rotation moves the label on.
    local first=$label
    label_moved() {
        label=$(text_property "$service" "$path" XAyatanaLabel) && [ "$label" != "$first" ]
    }
    wait_until label_moved || fail "the label stayed \"$first\""
    [[ $label =~ $metric_text ]] || fail "XAyatanaLabel became \"$label\""
    note "label moved on to \"$label\""

    # Two icon changes the extension read the description for: by the second
    # read it has long handled the answer to the first. The extension's reads
    # come from GNOME Shell's connection, the one that owns the watcher.
    local owner
    owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher | sed -E "s/^\('(.*)',\)$/\1/")
    shell_reads() { # property
        awk -v owner="sender=$owner " -v name="\"$1\"" '
            /^(method call|method return|signal|error)/ { mine = index($0, owner) > 0 && /member=Get$/ }
            mine && index($0, name) { n++ }
            END { print n + 0 }' "$work/gets.log"
    }
    asked_twice() { [ "$(shell_reads IconAccessibleDesc)" -ge 2 ]; }
    if ! wait_until asked_twice; then
        note "GNOME Shell is $owner; the reads of the item's properties by sender:"
        grep -o 'sender=[^ ]* .*member=Get$' "$work/gets.log" | cut -d' ' -f1 | sort | uniq -c
        tail -n 30 "$work/shell.log"
        # On a loaded machine the extension's own setup of an item can fail
        # inside the extension ("While initalizing proxy for …", its spelling),
        # after which it drops the item; this run can then tell nothing of ours.
        if grep -q "While initalizing proxy for $service" "$work/shell.log"; then
            echo "SKIP [gnome]: the AppIndicator extension's own setup of the item failed"
            exit 77
        fi
        fail "the extension never asked for IconAccessibleDesc twice"
    fi
    if grep -n -A3 "UnknownProperty\|was not found" "$work/shell.log" | grep -q "$item_interface"; then
        grep -n -B2 -A12 "UnknownProperty\|was not found" "$work/shell.log" | head -n 40
        fail "GNOME Shell logged a property of the item that was not found"
    fi
    kill -0 "$shell" 2>/dev/null || fail "GNOME Shell ended"
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log"; fail "the application ended"; }
    note "no property missing in GNOME Shell's log"

    # The top bar as the user sees it: the gauge (the one strongly coloured
    # thing there; a screenshot again until the rotation shows a metric whose
    # bar has a fill), and beside it the label's glyphs at the panel's font,
    # about 11 px high (drawn into the 16 px icon they were 4).
    local gauge bright
    shot_shows_gauge() {
        gjs "$here/gnome_screenshot.js" 0 0 1280 40 "$work/topbar.png" || return 1
        gauge=$(convert "$work/topbar.png" -colorspace HSL -channel G -separate +channel -threshold 50% \
            -format %@ info:)
        [[ $gauge =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && [ "${BASH_REMATCH[2]}" -ge 3 ]
    }
    wait_until shot_shows_gauge || fail "no gauge in the top bar (${gauge:-no screenshot})"
    [[ $gauge =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]
    local right=$((BASH_REMATCH[3] + BASH_REMATCH[1] + 2))
    bright=$(convert "$work/topbar.png" -crop "60x40+$right+0" +repage -colorspace Gray -threshold 60% -format %@ info:)
    note "top bar: gauge $gauge, then bright glyphs $bright"
    # The gauge stands upright in a 16 px icon (7 px wide); the label's text
    # starts right beside it.
    [ "${BASH_REMATCH[1]}" -le 8 ] || fail "the coloured thing in the top bar is no gauge ($gauge)"
    [[ $bright =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+ ]] && [ "${BASH_REMATCH[3]}" -le 12 ] ||
        fail "no label beside the gauge ($bright)"
    [ "${BASH_REMATCH[2]}" -ge 9 ] || fail "the label beside the gauge is ${BASH_REMATCH[2]} px high"
    echo PASS
}

if [ "${1:-}" = "--inside" ]; then
    inside "$2" "$3" "$4"
    exit
fi

app=${1:?usage: gnome_e2e.sh path/to/tambrel path/to/tray_probe}
probe=${2:?}
for tool in gnome-shell gsettings gdbus dbus-monitor dbus-daemon dbus-run-session; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup --tests installs it)"
done
compgen -G '/usr/share/gnome-shell/extensions/*appindicator*' >/dev/null ||
    fail "the AppIndicator extension is not installed (scripts/setup --tests installs it)"

work=$(mktemp -d)
system_pid=""
cleanup() {
    [ -z "$system_pid" ] || kill "$system_pid" 2>/dev/null || true
    remove_work_folder "$work" # TAMBREL_E2E_KEEP=1 keeps it
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE

private_system_bus "$work/system" "$work/session.log"

# The session's bus starts the settings store and the accessibility bus, nothing else.
private_bus_config "$work/bus" ca.desrt.dconf org.a11y.Bus
started=$SECONDS
status=0
dbus-run-session --config-file="$work/bus/session.conf" -- bash "$0" --inside "$app" "$probe" "$work" \
    2>>"$work/session.log" || status=$?
[ $status = 0 ] || { tail -n 20 "$work/session.log"; exit $status; }
echo "PASS (gnome, $((SECONDS - started)) s)"
