#!/usr/bin/env bash
# The built tambrel's windows under a Wayland desktop's compositor, headless:
#
#     window_e2e.sh gnome|kde path/to/tambrel path/to/tray_probe
#
#   gnome  GNOME Shell with one virtual 1280 x 800 monitor and a private bus
#          standing in for the system bus (the shell asks there for logind and
#          goes on without it); its windows are read through the shell's Eval
#          (the shell runs in unsafe mode)
#   kde    kwin_wayland on a virtual 1280 x 800 framebuffer (a copy of the
#          program: the installed one has file capabilities, which a container
#          may refuse); its windows are read by KWin scripts
#
# Each runs in a D-Bus session and XDG folders of its own. The application's
# buttons are pressed through the accessibility bus (tray_probe), and the tray
# item is activated over D-Bus as a tray host does:
#
#   fits       the dashboard, title bar included, lies wholly in the monitor's
#              work area (below the top bar)
#   second     the dashboard minimized, a second start shows it again
#   popover    the tray item's Activate opens the popover: a window titled apart
#              from the dashboard (untitled, Qt names it after the application,
#              as the dashboard is named); Open in it, with the dashboard
#              minimized, shows the dashboard again and closes the popover
#
# Mutter keeps a window that is larger than the work area within it by itself,
# so "fits" holds there whatever size the application asks for; KWin installed
# without Plasma draws no title bar (its decoration needs Plasma's QML modules),
# and no panel runs: there "fits" reads the window's own size only.
#
# Every wait is for what a program announces (a socket, a bus name, a window in
# the compositor's list), bounded only against a hang (scripts/lib/wait_for.sh);
# every process started here is ended at the end.
set -euo pipefail

fail() { echo "FAIL [$host/${part:-setup}]: $*"; exit 1; }
note() { echo "-- [$host/${part:-setup} ${SECONDS}s] $*"; }

wait_lib=$(dirname "${BASH_SOURCE[0]}")/wait_for.sh
[ -r "$wait_lib" ] || wait_lib=$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wait_for.sh
# shellcheck source=../../scripts/lib/wait_for.sh
. "$wait_lib"

dashboard_title="岚舟 / Tambrel"

# ---- Inside the D-Bus session ----

pids=()
stop_all() {
    local p
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        p=${pids[i]}
        kill "$p" 2>/dev/null || true
    done
    for p in "${pids[@]}"; do
        wait "$p" 2>/dev/null || true
    done
}

# ---- GNOME Shell ----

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

# The windows as one line each: title|minimized|focused|x,y,width,height|owner's title.
windows_js='global.get_window_actors().map(a => a.meta_window).map(w => { const r = w.get_frame_rect(); const t = w.get_transient_for(); return [w.get_title(), w.minimized, w.has_focus(), [r.x, r.y, r.width, r.height].join(","), t ? t.get_title() : ""].join("|"); }).join(";")'
gnome_windows() { ev "$windows_js" | tr ';' '\n'; }
gnome_minimize() {
    ev "global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() === '$dashboard_title').forEach(w => w.minimize()); true" >/dev/null
}
gnome_start() {
    gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 --unsafe-mode >"$work/shell.log" 2>&1 &
    pids+=($!)
    shell_ready() { [ -S "$XDG_RUNTIME_DIR/wayland-0" ] && [ "$(ev 'Main.layoutManager.primaryMonitor ? 1 : 0')" = 1 ]; }
    wait_while_alive "${pids[-1]}" shell_ready || { tail -n 30 "$work/shell.log"; fail "GNOME Shell did not start"; }
    display=wayland-0
    # The monitor less the top bar: where a window may lie.
    area=$(ev 'const m = global.display.get_monitor_geometry(0); const top = Main.panel.height; [m.x, m.y + top, m.width, m.height - top].join(",")')
}

# ---- KWin ----

# Runs a KWin script and prints the lines it printed (each print() goes to
# KWin's log as "js: ..."), marked so that only this run's are read.
kwin_eval() {
    # (Often called in a subshell, which keeps no counter.)
    local mark="run${BASHPID}x$RANDOM"
    printf 'function out(t) { print("%s|" + t); }\n%s\nprint("%s|end");\n' "$mark" "$1" "$mark" >"$work/$mark.js"
    local id
    id=$(dbus-send --session --dest=org.kde.KWin --print-reply=literal /Scripting \
        org.kde.kwin.Scripting.loadScript string:"$work/$mark.js" string:"$mark" | awk '{print $2}') || return 1
    dbus-send --session --dest=org.kde.KWin --print-reply "/$id" org.kde.kwin.Script.run >/dev/null || return 1
    ran() { grep -q -F "js: $mark|end" "$work/kwin.log"; }
    wait_until ran || return 1
    grep -F "js: $mark|" "$work/kwin.log" | grep -v -F "$mark|end" | sed "s/^.*js: $mark|//" || true
    dbus-send --session --dest=org.kde.KWin --print-reply /Scripting org.kde.kwin.Scripting.unloadScript \
        string:"$mark" >/dev/null || true
}
kde_windows() {
    kwin_eval 'workspace.clientList().forEach(c => { const g = c.frameGeometry; const t = c.transientFor;
        out([c.caption, c.minimized, c.active, [g.x, g.y, g.width, g.height].join(","), t ? t.caption : "",
             c.skipTaskbar].join("|")); });'
}
kde_minimize() {
    kwin_eval "workspace.clientList().forEach(c => { if (c.caption === '$dashboard_title') c.minimized = true; });" >/dev/null
}
kde_start() {
    cp "$(command -v kwin_wayland)" "$work/kwin_wayland"
    QT_LOGGING_RULES="kwin_scripting.debug=true" \
        "$work/kwin_wayland" --virtual --width 1280 --height 800 --socket wayland-k >"$work/kwin.log" 2>&1 &
    pids+=($!)
    kwin_ready() { [ -S "$XDG_RUNTIME_DIR/wayland-k" ] && kwin_eval 'out("ready");' | grep -q ready; }
    wait_while_alive "${pids[-1]}" kwin_ready || { tail -n 30 "$work/kwin.log"; fail "KWin did not start"; }
    display=wayland-k
    # No panel runs: the whole output.
    area=0,0,1280,800
}

# ---- Either ----

windows() { "${host}_windows"; }
# The dashboard: titled as the application; shown when mapped and not minimized.
dashboard_line() { windows | awk -F'|' -v t="$dashboard_title" '$1 == t && $4 != "0,0,0,0"' | head -n1; }
dashboard_shown() { [ "$(dashboard_line | cut -d'|' -f2)" = false ]; }
dashboard_minimized() { [ "$(dashboard_line | cut -d'|' -f2)" = true ]; }
minimize_dashboard() { "${host}_minimize"; }
# The popover: any other window of ours (Qt adds the application's name to a title).
popover_line() { windows | awk -F'|' -v t="$dashboard_title" '$1 != t && index($1, t) && $4 != "0,0,0,0"' | head -n1; }
popover_shown() { [ -n "$(popover_line)" ]; }
popover_gone() { [ -z "$(popover_line)" ]; }

in_session() {
    trap stop_all EXIT
    part=compositor
    local display area
    "${host}_start"
    note "work area $area"

    "$probe" a11y || fail "no accessibility bus"
    export WAYLAND_DISPLAY=$display QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    "$app" >"$work/app.log" 2>&1 &
    local app_pid=$!
    pids+=($app_pid)
    wait_until dashboard_shown || { windows; tail -n 20 "$work/app.log"; fail "the dashboard did not appear"; }

    part=fits
    local geometry=""
    # The window settles its size once the compositor has configured it: until
    # then it may lie where it was first mapped.
    fits() {
        geometry=$(dashboard_line | cut -d'|' -f4)
        local x y w h ax ay aw ah
        IFS=, read -r x y w h <<<"$geometry"
        IFS=, read -r ax ay aw ah <<<"$area"
        [ -n "$h" ] && [ "$x" -ge "$ax" ] && [ "$y" -ge "$ay" ] && [ $((x + w)) -le $((ax + aw)) ] &&
            [ $((y + h)) -le $((ay + ah)) ]
    }
    wait_until fits || fail "the dashboard ($geometry) does not lie in the work area ($area)"
    note "dashboard $geometry in $area"

    part=second
    minimize_dashboard
    wait_until dashboard_minimized || fail "the dashboard could not be minimized: $(dashboard_line)"
    "$app" >>"$work/second.log" 2>&1 || fail "the second start failed"
    wait_until dashboard_shown || { windows; fail "a second start left the dashboard minimized"; }
    note "shown again: $(dashboard_line)"

    part=popover
    local item="org.kde.StatusNotifierItem-$app_pid-1"
    minimize_dashboard
    wait_until dashboard_minimized || fail "the dashboard could not be minimized"
    "$probe" activate "$item" /StatusNotifierItem || fail "could not activate $item"
    wait_until popover_shown || { windows; fail "the popover did not open"; }
    note "popover: $(popover_line)"
    "$probe" press "打开 / Open" || fail "could not press Open"
    wait_until dashboard_shown || { windows; fail "Open left the dashboard minimized"; }
    wait_until popover_gone || { windows; fail "the popover stayed open after Open"; }
    note "after Open: $(dashboard_line)"
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended"
}

case ${1:-} in
--session)
    host=$2 app=$3 probe=$4 work=$5
    in_session
    exit
    ;;
esac

host=${1:?usage: window_e2e.sh gnome|kde path/to/tambrel path/to/tray_probe}
app=${2:?}
probe=${3:?}
case $host in
gnome) tools=(gnome-shell gdbus) ;;
kde) tools=(kwin_wayland dbus-send) ;;
*) fail "unknown desktop $host" ;;
esac
for tool in "${tools[@]}" dbus-run-session dbus-daemon; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup --tests installs it)"
done
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
    ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
    fail "Qt's Wayland plugin is not installed (qt6-wayland)"

work=$(mktemp -d)
# TAMBREL_E2E_KEEP=1 keeps the folder with every log, for a look after a failure.
# The document portal mounts a folder in the runtime folder, which may outlive the session.
trap 'fusermount -u -z "$work/runtime/doc" 2>/dev/null || true; remove_work_folder "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS
# The probe is a test tool: under the sanitizers only the application's own leaks count.
printf '#!/bin/sh\nASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" exec "%s" "$@"\n' "$(realpath "$probe")" >"$work/tray_probe"
chmod 755 "$work/tray_probe"

# A private bus stands in for the system bus.
system_pid=""
system_address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/system.pid" 2>"$work/system.log")
system_pid=$(cat "$work/system.pid")
export DBUS_SYSTEM_BUS_ADDRESS=$system_address
started=$SECONDS
status=0
dbus-run-session -- bash "$0" --session "$host" "$(realpath "$app")" "$work/tray_probe" "$work" 2>"$work/session.log" ||
    status=$?
kill "$system_pid" 2>/dev/null || true
# Services the session bus started (a portal backend, say) may outlive it, and
# hold the output that CTest reads: every process left with this run's folders ends.
for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    [ "$pid" = $$ ] && continue
    grep -qasF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "$proc/environ" 2>/dev/null && kill "$pid" 2>/dev/null || true
done
[ $status = 0 ] || exit $status
echo "PASS ($host, $((SECONDS - started)) s)"
