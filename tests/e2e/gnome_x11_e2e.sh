#!/usr/bin/env bash
# The installed tambrel's window under GNOME Shell on X11:
#
#     gnome_x11_e2e.sh <build folder> <application id>
#
# The build is installed into a prefix of its own (`cmake --install --prefix`), whose
# bin is not on PATH. GNOME Shell is the window manager and compositor of an Xvfb
# server, in a D-Bus session, a system bus and XDG folders of its own, with the
# prefix's share in XDG_DATA_DIRS and the entry pinned to the dash. The installed
# binary is started by hand, not through the shell, so that only the window itself
# can tie it to the entry (on X11 by its class). Read through the shell's Eval (the
# shell runs in unsafe mode):
#
#   entry    the shell's app system holds the installed entry (GLib takes it
#            although its program is not on PATH)
#   window   the dashboard's window belongs to that app in the window tracker
#   dash     the running apps are that app alone: the dash shows the pinned icon
#            and no second one beside it
#
# Ends with 77 (skipped) where GNOME Shell does not start. Every wait is bounded;
# every process started here is ended at the end.
set -euo pipefail

fail() { echo "FAIL [gnome-x11/${part:-setup}]: $*"; exit 1; }
note() { echo "-- [gnome-x11/${part:-setup} ${SECONDS}s] $*"; }

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=../../scripts/lib/wait_for.sh
. "$here/../../scripts/lib/wait_for.sh"
# shellcheck source=private_bus.sh
. "$here/private_bus.sh"

dashboard_title="岚舟 / Tambrel"

# The shell's Eval: prints the value the script gives, or fails.
ev() {
    local out
    out=$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$1" 2>/dev/null) || return 1
    [[ $out == "(true, "* ]] || return 1
    out=${out#(true, \'}
    out=${out%\')}
    out=${out#\"}
    printf '%s\n' "${out%\"}"
}

inside() { # prefix app-id work
    local prefix=$1 app_id=$2 work=$3
    local pids=()
    stop_all() { stop_processes "${pids[@]}"; }
    trap stop_all EXIT

    # Pinned, as a user pins it: the dash shows it whether it runs or not.
    gsettings set org.gnome.shell favorite-apps "['$app_id.desktop']"
    gnome-shell --x11 --unsafe-mode >"$work/shell.log" 2>&1 &
    local shell=$!
    pids+=("$shell")
    shell_ready() { [ "$(ev 'Main.layoutManager.primaryMonitor ? 1 : 0')" = 1 ]; }
    if ! wait_while_alive "$shell" shell_ready; then
        tail -n 30 "$work/shell.log"
        echo "SKIP [gnome-x11]: GNOME Shell did not start on X11 here"
        exit 77
    fi
    note "GNOME Shell runs on $DISPLAY"

    part=entry
    local app
    app=$(ev "const a = imports.gi.Shell.AppSystem.get_default().lookup_app('$app_id.desktop'); a ? a.get_id() : 'none'")
    [ "$app" = "$app_id.desktop" ] ||
        fail "GNOME Shell does not know the installed entry ($app; PATH=$PATH, XDG_DATA_DIRS=$XDG_DATA_DIRS)"
    note "the shell knows $app"

    part=window
    QT_QPA_PLATFORM=xcb "$prefix/bin/tambrel" >"$work/app.log" 2>&1 &
    local app_pid=$!
    pids=("$app_pid" "${pids[@]}")
    # The app the window tracker gives the dashboard's window, with the window's class.
    local window_app_js="global.get_window_actors().map(a => a.meta_window)
        .filter(w => w.get_title() === '$dashboard_title')
        .map(w => { const a = imports.gi.Shell.WindowTracker.get_default().get_window_app(w);
                    return [a ? a.get_id() : 'none', w.get_wm_class_instance(), w.get_wm_class()].join('|'); })
        .join(';')"
    local line
    dashboard_mapped() { line=$(ev "$window_app_js") && [ -n "$line" ]; }
    wait_until dashboard_mapped || { tail -n 20 "$work/app.log"; fail "the dashboard did not appear"; }
    note "dashboard: app|instance|class = $line"
    [ "$(cut -d'|' -f1 <<<"$line")" = "$app_id.desktop" ] ||
        fail "the dashboard's window is not tied to $app_id.desktop ($line)"

    part=dash
    local running
    running=$(ev "imports.gi.Shell.AppSystem.get_default().get_running().map(a => a.get_id()).join(',')")
    note "running apps: $running"
    [ "$running" = "$app_id.desktop" ] || fail "the dash shows more than the pinned entry: $running"
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log"; fail "the application ended"; }
    kill -0 "$shell" 2>/dev/null || fail "GNOME Shell ended"
}

if [ "${1:-}" = "--inside" ]; then
    inside "$2" "$3" "$4"
    exit
fi

build=${1:?usage: gnome_x11_e2e.sh <build folder> <application id>}
app_id=${2:?}
for tool in gnome-shell gsettings gdbus Xvfb dbus-daemon dbus-run-session; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup --tests installs it)"
done

work=$(mktemp -d)
system_pid=""
xvfb_pid=""
cleanup() {
    [ -z "$system_pid" ] || kill "$system_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
    remove_work_folder "$work" # TAMBREL_E2E_KEEP=1 keeps it
}
trap cleanup EXIT

# The installed tree, as a user's prefix install makes it.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install failed"; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_DATA_DIRS="$prefix/share:/usr/local/share:/usr/share"
case ":$PATH:" in *":$prefix/bin:"*) fail "the prefix's bin is on PATH" ;; esac
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE

# A free display number, chosen by the server itself.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
display=$(wait_for_display "$work/display" "$xvfb_pid") || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$display"

private_system_bus "$work/system" "$work/session.log"

# The session's bus starts the settings store and the accessibility bus, nothing else.
private_bus_config "$work/bus" ca.desrt.dconf org.a11y.Bus
started=$SECONDS
status=0
dbus-run-session --config-file="$work/bus/session.conf" -- bash "$0" --inside "$prefix" "$app_id" "$work" \
    2>>"$work/session.log" || status=$?
[ $status = 0 ] || { [ $status = 77 ] || tail -n 20 "$work/session.log"; exit $status; }
echo "PASS (gnome-x11, $((SECONDS - started)) s)"
