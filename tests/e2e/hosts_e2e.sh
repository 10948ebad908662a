#!/usr/bin/env bash
# The built tambrel under one of the tray hosts its users have, driven as the
# host and the user drive it:
#
#     hosts_e2e.sh trayer|lxqt|sway path/to/tambrel path/to/tray_probe
#
#   trayer  an XEmbed tray on Xvfb, with openbox; the icon is clicked with the pointer
#   lxqt    lxqt-panel's StatusNotifier plugin on Xvfb, with openbox: a dark panel
#           at the top and a light one at the bottom, both showing the item
#   sway    sway headless with waybar's tray module (Wayland): a dark bar and a
#           light one; as root, the whole session runs as an unprivileged user
#           (sway refuses root), from copies of the two programs
#
# StatusNotifier items are found through the watcher and activated over D-Bus,
# as the hosts do; windows are read from the X server or from sway's tree, and
# the application's own windows and buttons through the accessibility bus.
# Each part runs in a display, D-Bus session and XDG folders of its own:
#
#   first   the host runs before the application: the item appears; every frame
#           of the rotation is legible on the panels (trayer: a dark one); a tray
#           click opens the popover (on Wayland after the user typed in the
#           dashboard, it is still a window of its own in sway's tree) and a
#           second click, Escape and a click elsewhere (on Wayland: focus
#           elsewhere) close it; with the dashboard closed the application
#           stays, Open in the popover brings the dashboard back and Quit ends
#           the process.
#   later   the host starts 3 s after the application, then restarts: the item
#           appears both times (trayer: on a light panel, measured again);
#           closing the dashboard leaves the application running.
#   small   on a 1280 x 720 and a 960 x 540 logical screen (sway: 1920 x 1080
#           at scale 2) the dashboard opens wholly on the screen and scrolling
#           every scroll bar to its end brings its last row into view.
#
# Icon text contrast is the WCAG ratio of the text's pixels against the panel
# behind them (tray_probe explains the measure); a frame is legible at 4.5:1.
# Every wait is for what a program announces (a window, a root window property,
# a bus name, a socket), bounded only against a hang (scripts/lib/wait_for.sh);
# every process started here is ended at the end.
set -euo pipefail

# Messages go to the standard output: the D-Bus daemons' chatter on the error
# output of each session goes to a log of its own.
fail() { echo "FAIL [$host/${part:-setup}]: $*"; exit 1; }
note() { echo "-- [$host/${part:-setup} ${SECONDS}s] $*"; }

# The session part runs from a copy of this script in the work folder, with the
# library beside it.
wait_lib=$(dirname "${BASH_SOURCE[0]}")/wait_for.sh
[ -r "$wait_lib" ] || wait_lib=$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wait_for.sh
# shellcheck source=../../scripts/lib/wait_for.sh
. "$wait_lib"
# shellcheck source=private_bus.sh
. "$(dirname "${BASH_SOURCE[0]}")/private_bus.sh"

legible=4.5
# The panels' colours, as configured below; grey and blue are measured for information.
dark_panel="#000000"
light_panel="#ffffff"

# ---- One part, inside its own display and D-Bus session ----

pids=()
stop_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do
        local i
        for i in $(seq 1 30); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null || true
    done
}

# On Wayland the sanitized build's environment names what the application gets
# preloaded (cmake/Tambrel.cmake says why): Mesa's driver, which would otherwise be
# unloaded before the leak check and leave its own bytes behind unnamed.
start_app() {
    if [ "$host" = sway ] && [ -n "${TAMBREL_WAYLAND_APP_PRELOAD:-}" ]; then
        LD_PRELOAD=$TAMBREL_WAYLAND_APP_PRELOAD "$app" >>"$dir/app.log" 2>&1 &
    else
        "$app" >>"$dir/app.log" 2>&1 &
    fi
    app_pid=$!
    pids+=($app_pid)
}

app_alive() { kill -0 "$app_pid" 2>/dev/null; }

# With TAMBREL_E2E_SHOTS naming a folder, what the screen shows at a few moments is kept there.
snapshot() { # name
    [ -n "${TAMBREL_E2E_SHOTS:-}" ] || return 0
    local file="$TAMBREL_E2E_SHOTS/$host-$part-$1.png"
    if [ "$host" = sway ]; then grim "$file" 2>/dev/null || true; else import -window root "$file" 2>/dev/null || true; fi
}

app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }

# A check after which the part can go on: the part fails at its end.
check_failed() {
    echo "FAIL [$host/$part]: $*"
    echo "$*" >>"$dir/failures"
}

# Ends the application with SIGTERM: status 0 (the sanitized build takes its
# time to write its report).
term_app() {
    kill -TERM "$app_pid"
    local status=0
    wait_until app_ended || fail "the application did not end after SIGTERM"
    wait "$app_pid" || status=$?
    [ $status = 0 ] || { cat "$dir/app.log"; fail "exit status $status after SIGTERM"; }
}

# -- X11 --

x_dashboard() {
    awk '/"岚舟 \/ Tambrel": \("tambrel" "Tambrel"\)/ {split($(NF-1), s, "[x+]"); if (s[1] > 400) {print $1; exit}}' \
        <<<"$(xwininfo -root -tree)"
}
x_dashboard_shown() {
    local id; id=$(x_dashboard)
    [ -n "$id" ] && grep -q 'Map State: IsViewable' <<<"$(xwininfo -id "$id")"
}
# The popover: a window of the application, of popover size, mapped on the root.
x_popover() {
    local id
    for id in $(awk '/\("tambrel" "Tambrel"\)/ {split($(NF-1), s, "[x+]"); if (s[1] >= 150 && s[1] <= 400) print $1}' \
        <<<"$(xwininfo -root -children)"); do
        if grep -q 'Map State: IsViewable' <<<"$(xwininfo -id "$id")"; then echo "$id"; return; fi
    done
}
x_dashboard_gone() { ! x_dashboard_shown; }
x_geometry() { # id -> "x y w h" of the client area on the screen
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
         END {print x, y, w, h}' <<<"$(xwininfo -id "$1")"
}
# (Not --sync: while a popup holds the pointer, xdotool would wait 15 s for it to move.)
x_click() { xdotool mousemove "$1" "$2" sleep 0.1 click 1; }

# -- Wayland --

# The application's windows in sway's tree: con_id, then the place and size of the
# window's content on the output (logical pixels), then the size it asked for.
sway_windows() {
    swaymsg -t get_tree | jq -r --argjson pid "$app_pid" \
        '.. | objects | select(.pid? == $pid) | "\(.id) \(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y) \(.window_rect.width) \(.window_rect.height) \(.geometry.width) \(.geometry.height)"'
}
sway_dashboard() { awk '$4 > 400 || $6 > 400 {print; exit}' <<<"$(sway_windows)"; }
sway_others() { sway_windows | awk '!($4 > 400 || $6 > 400)'; }
sway_dashboard_shown() { [ -n "$(sway_dashboard)" ]; }
sway_dashboard_gone() { [ -z "$(sway_dashboard)" ]; }

# -- The host --

host_start() { # dark|light (trayer's colour), or one: a single dark panel for the small screens
    case $host in
    trayer)
        local tint=0x000000
        [ "${1:-dark}" = light ] && tint=0xffffff
        trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
            --transparent true --alpha 0 --tint "$tint" >>"$dir/host.log" 2>&1 &
        ;;
    lxqt)
        local config=$XDG_CONFIG_HOME/lxqt/panel.conf
        [ "${1:-}" = one ] && config=$XDG_CONFIG_HOME/lxqt/panel-one.conf
        lxqt-panel --config "$config" >>"$dir/host.log" 2>&1 &
        ;;
    sway)
        local config=$work/waybar.json
        [ "${1:-}" = one ] && config=$work/waybar-one.json
        waybar -c "$config" -s "$work/waybar.css" >>"$dir/host.log" 2>&1 &
        ;;
    esac
    host_pid=$!
    pids+=($host_pid)
    # Ready once the tray is there: trayer's window, or the StatusNotifier watcher.
    if [ "$host" = trayer ]; then
        has_tray() { [ -n "$(x_tray_panel)" ]; }
        wait_while_alive "$host_pid" has_tray || { cat "$dir/host.log"; fail "trayer did not start"; }
    else
        "$probe" watcher "$hang_seconds" || { cat "$dir/host.log"; fail "the tray host did not start"; }
    fi
}

host_stop() {
    kill "$host_pid"
    host_ended() { ! kill -0 "$host_pid" 2>/dev/null; }
    wait_until host_ended || fail "the tray host did not end"
}

x_tray_panel() { awk '/"panel": \("panel" "trayer"\)/ {print $1; exit}' <<<"$(xwininfo -root -tree)"; }
x_tray_icon() {
    local panel; panel=$(x_tray_panel)
    [ -n "$panel" ] && awk '/\("tambrel" "Tambrel"\)/ {print $1; exit}' <<<"$(xwininfo -tree -id "$panel")"
}
x_tray_icon_shown() { [ -n "$(x_tray_icon)" ]; }

# Waits for the item: embedded in the tray, or registered with the watcher.
item_appears() {
    if [ "$host" = trayer ]; then
        wait_until x_tray_icon_shown || return 1
        item="$(x_tray_icon)"
    else
        item=$("$probe" item "$app_pid" "$hang_seconds") || return 1
    fi
}

# A click on the tray icon, as the host passes it on.
tray_click() {
    # A person's clicks are apart: a click just after the popover closed is
    # taken for the click that closed it and opens nothing.
    sleep 0.4
    if [ "$host" = trayer ]; then
        local g; read -r -a g <<<"$(x_geometry "$item")"
        x_click $((g[0] + g[2] / 2)) $((g[1] + g[3] / 2))
    else
        # shellcheck disable=SC2086
        "$probe" activate $item || { app_alive || tail -n 30 "$dir/app.log"; fail "the item's Activate failed"; }
    fi
}

# The popover as the window system sees it: on X11 a mapped window of popover
# size, on Wayland a window of the application's own in sway's tree besides the
# dashboard (a popup of the dashboard has none).
popover_mapped() { if [ "$host" = sway ]; then [ -n "$(sway_others)" ]; else [ -n "$(x_popover)" ]; fi; }
popover_unmapped() { ! popover_mapped; }
popover_shown() {
    wait_until popover_mapped && return
    [ "$host" != sway ] || echo "   (sway's tree holds no window of the popover's own: a popup of the dashboard has none)"
    return 1
}
popover_gone() { wait_until popover_unmapped; }

popover_where() {
    if [ "$host" = sway ]; then
        local o; read -r -a o <<<"$(sway_others | head -n1)"
        echo "a window of its own, ${o[5]} x ${o[6]} at ${o[1]},${o[2]} in sway's tree"
    else
        local g; read -r -a g <<<"$(x_geometry "$(x_popover)")"
        echo "${g[2]} x ${g[3]} at ${g[0]},${g[1]}"
    fi
}

# A button of the popover. On Wayland the popover is a window that the
# accessibility bus shows, and the button is pressed through its action; on
# X11 it is a popup, which Qt keeps off that bus, and the pointer clicks it:
# Open and Quit sit side by side in the popover's bottom row.
press() { # Open|Quit
    local label="打开 / Open"
    [ "$1" = Quit ] && label="退出 / Quit"
    if [ "$host" = sway ]; then
        "$probe" press "$label" || fail "could not press \"$label\""
    else
        local g; read -r -a g <<<"$(x_geometry "$(x_popover)")"
        local at=35
        [ "$1" = Quit ] && at=66
        x_click $((g[0] + g[2] * at / 100)) $((g[1] + g[3] * 87 / 100))
    fi
}

# Keys on Wayland come from a virtual keyboard that lives only while wtype
# runs: it first waits, so that the application has taken the new keyboard.
key() {
    if [ "$host" = sway ]; then wtype -s 400 -k "$1"; else xdotool key "$1"; fi
}

close_dashboard() {
    if [ "$host" = sway ]; then
        local d; read -r -a d <<<"$(sway_dashboard)"
        swaymsg "[con_id=${d[0]}] kill" >/dev/null
        wait_until sway_dashboard_gone || fail "the dashboard did not close"
    else
        xdotool windowactivate --sync "$(x_dashboard)" key --clearmodifiers alt+F4
        wait_until x_dashboard_gone || fail "the dashboard did not close"
    fi
}

dashboard_shown() {
    if [ "$host" = sway ]; then wait_until sway_dashboard_shown; else wait_until x_dashboard_shown; fi
}

# Every frame of the rotation on the panels behind it.
measure_icon() { # panel name for trayer's screenshots
    if [ "$host" = trayer ]; then
        local g; read -r -a g <<<"$(x_geometry "$item")"
        # Screenshots of the icon until five different pictures came: five metrics
        # of 4 s each (in the Normal theme the values change only every 120 s).
        local shots=() i=0 until=$((SECONDS + hang_seconds)) shot kept
        while [ ${#shots[@]} -lt 5 ] && [ $SECONDS -lt $until ]; do
            i=$((i + 1))
            shot="$dir/icon$i.ppm"
            import -window root -crop "${g[2]}x${g[3]}+${g[0]}+${g[1]}" +repage "$shot" 2>/dev/null || continue
            for kept in "${shots[@]}"; do
                if cmp -s "$kept" "$shot"; then shot=""; break; fi
            done
            [ -z "$shot" ] || shots+=("$shot")
            sleep 0.3
        done
        [ ${#shots[@]} -ge 5 ] || check_failed "only ${#shots[@]} different pictures of the icon in $hang_seconds s: not every frame was seen"
        note "icon on the $1 panel:"
        "$probe" shots 0 0 "${g[2]}" "${g[3]}" "$legible" "${shots[@]}" ||
            check_failed "the icon's text is not legible on the $1 panel"
    else
        # shellcheck disable=SC2086
"$probe" frames $item "$hang_seconds" "$legible" "dark=$dark_panel" "light=$light_panel" "~grey=#808080" "~blue=#3465a4" ||
            check_failed "the icon's text is not legible on every panel"
    fi
}

# ---- The parts ----

part_first() {
    host_start dark
    start_app
    dashboard_shown || { cat "$dir/app.log"; fail "the dashboard window was not shown"; }
    item_appears || { cat "$dir/app.log"; fail "the item did not appear in the host that ran before the application"; }
    note "the item appeared in the host that ran first ($item)"
    measure_icon dark

    if [ "$host" = sway ]; then
        # The user types in the dashboard first: the popover must still not become its popup.
        key Shift_L
        tray_click
        popover_shown || fail "a tray click showed no window of its own for the popover in sway's tree (a popup of the dashboard has none)"
    else
        tray_click
        popover_shown || fail "a tray click did not open the popover"
    fi
    note "popover: $(popover_where)"
    snapshot popover
    tray_click
    popover_gone || fail "a second tray click did not close the popover"
    note "a second tray click closed the popover"

    tray_click
    popover_shown || fail "the popover did not open again"
    sleep 0.3
    key Escape
    popover_gone || fail "Escape did not close the popover"
    note "Escape closed the popover"

    tray_click
    popover_shown || fail "the popover did not open again"
    if [ "$host" = sway ]; then
        local d; read -r -a d <<<"$(sway_dashboard)"
        swaymsg "[con_id=${d[0]}] focus" >/dev/null
        popover_gone || fail "the popover stayed when the dashboard took the focus"
        note "the popover closed when it lost the focus"
    else
        # On the dashboard's title bar.
        local g; read -r -a g <<<"$(x_geometry "$(x_dashboard)")"
        x_click $((g[0] + g[2] / 2)) $((g[1] - 8))
        popover_gone || fail "a click elsewhere did not close the popover"
        note "a click elsewhere closed the popover"
    fi

    close_dashboard
    sleep 1
    app_alive || fail "closing the dashboard ended the application while the tray shows its item"
    tray_click
    popover_shown || fail "the popover did not open with the dashboard closed"
    press Open
    popover_gone || fail "Open did not close the popover"
    dashboard_shown || fail "Open did not bring the dashboard back"
    note "Open closed the popover and showed the dashboard again"

    tray_click
    popover_shown || fail "the popover did not open for Quit"
    press Quit
    wait_until app_ended || fail "Quit did not end the application"
    local status=0
    wait "$app_pid" || status=$?
    [ $status = 0 ] || { cat "$dir/app.log"; fail "exit status $status after Quit"; }
    note "Quit ended the application (status 0)"
}

part_later() {
    start_app
    dashboard_shown || { cat "$dir/app.log"; fail "the dashboard window was not shown"; }
    sleep 3
    host_start light
    item_appears || fail "the item never appeared in a host that started 3 s after the application"
    note "the item appeared in the host that started after the application"
    [ "$host" = trayer ] && measure_icon light
    host_stop
    host_start light
    item_appears || fail "the item did not come back after the host restarted"
    note "the item came back after the host restarted"
    close_dashboard
    sleep 2
    app_alive || fail "closing the dashboard ended the application although the tray shows its item"
    note "closing the dashboard left the application in the tray"
    term_app
}

# Scrolls the dashboard to its end: its last row must be where the screen shows it.
reach() { # theme x y w h
    local out status=0
    out=$("$probe" reach "岚舟 / Tambrel" "$2" "$3" "$4" "$5" "$hang_seconds") || status=$?
    sed "s/^/-- [$host\/$part] $1 theme, /" <<<"$out"
    [ $status = 0 ] || check_failed "in the $1 theme, scrolling does not bring the dashboard's last row into the part of it that the screen shows"
}

# Where the dashboard lies on the screen: sets `placed` (what the log says of it),
# `misplaced` (what is wrong, empty when nothing) and vw, vh (the part of it the
# screen shows); fails while something is wrong.
small_placement() { # screen width, height (logical)
    local sw=$1 sh=$2
    misplaced=""
    if [ "$host" = sway ]; then
        # sway tiles the window: it gives it a space, and crops what is larger.
        local d; read -r -a d <<<"$(sway_dashboard)"
        local s; read -r -a s <<<"$("$probe" size "岚舟 / Tambrel")"
        [ ${#d[@]} -ge 5 ] && [ ${#s[@]} -ge 2 ] || { misplaced="the dashboard is not in sway's tree"; return 1; }
        placed="dashboard ${s[0]} x ${s[1]} in the ${d[3]} x ${d[4]} space sway gives it at ${d[1]},${d[2]}"
        [ "${s[0]}" -le "${d[3]}" ] && [ "${s[1]}" -le "${d[4]}" ] ||
            misplaced="the dashboard (${s[0]} x ${s[1]}) is larger than its ${d[3]} x ${d[4]} space on the ${sw} x ${sh} screen: sway crops it"
        [ $((d[1] + d[3])) -le "$sw" ] && [ $((d[2] + d[4])) -le "$sh" ] || misplaced="the dashboard's space leaves the screen"
        vw=$((s[0] < d[3] ? s[0] : d[3]))
        vh=$((s[1] < d[4] ? s[1] : d[4]))
    else
        local id; id=$(x_dashboard)
        [ -n "$id" ] || { misplaced="no dashboard window"; return 1; }
        local g; read -r -a g <<<"$(x_geometry "$id")"
        local f; f=$(xprop -id "$id" _NET_FRAME_EXTENTS | grep -o '[0-9, ]*$' | tr -d ' ')
        local e; IFS=, read -r -a e <<<"${f:-0,0,0,0}"
        local left=$((g[0] - e[0])) top=$((g[1] - e[2])) right=$((g[0] + g[2] + e[1])) bottom=$((g[1] + g[3] + e[3]))
        placed="dashboard ${g[2]} x ${g[3]} at ${g[0]},${g[1]} (with its frame ${left},${top} to ${right},${bottom})"
        [ $left -ge 0 ] && [ $top -ge 0 ] && [ $right -le "$sw" ] && [ $bottom -le "$sh" ] ||
            misplaced="the dashboard with its frame (${left},${top} to ${right},${bottom}) leaves the ${sw} x ${sh} screen"
        vw=$((sw - g[0] < g[2] ? sw - g[0] : g[2]))
        vh=$((sh - g[1] < g[3] ? sh - g[1] : g[3]))
    fi
    [ -z "$misplaced" ]
}

part_small() { # screen width, height (logical)
    local sw=$1 sh=$2
    host_start one
    start_app
    dashboard_shown || { cat "$dir/app.log"; fail "the dashboard window was not shown"; }
    # The window settles at the size and place the compositor or window manager
    # gives it: until then it may still lie where it was first mapped.
    local vx=0 vy=0 vw=0 vh=0 placed="" misplaced=""
    wait_until small_placement "$sw" "$sh" || true
    small_placement "$sw" "$sh" || true
    note "${sw} x ${sh} screen: $placed"
    [ -z "$misplaced" ] || check_failed "$misplaced"
    snapshot "${sw}x${sh}"
    reach Normal "$vx" "$vy" "$vw" "$vh"
    snapshot "${sw}x${sh}-scrolled"
    # The Sport theme's page is longer (its cache card lists the folders). The
    # press returns once the click has rebuilt the page; its layout is done
    # before the application answers the probe's next call.
    "$probe" press "Sport 模式" || fail "could not switch to the Sport theme"
    reach Sport "$vx" "$vy" "$vw" "$vh"
    snapshot "${sw}x${sh}-sport-scrolled"
    term_app
}

inside() { # part [args]
    part=$1; shift
    dir="$work/$part"
    mkdir -p "$dir"/{config,data,cache,state,runtime}
    chmod 700 "$dir/runtime"
    cp -r "$work/config/." "$dir/config/"
    export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" XDG_STATE_HOME="$dir/state"
    # The application's single-instance lock lives in the runtime folder: one per part.
    # (sway keeps its own, set before it started.)
    [ "$host" = sway ] || export XDG_RUNTIME_DIR="$dir/runtime"
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    case $host in
    lxqt) export XDG_CURRENT_DESKTOP=LXQt ;;
    sway) export XDG_CURRENT_DESKTOP=sway ;;
    esac
    trap stop_all EXIT
    # Whatever else stops a part says where.
    set -E
    trap 'echo "FAIL [$host/$part]: \"$BASH_COMMAND\" failed (line $LINENO)"' ERR
    local began=$SECONDS
    # The application joins the accessibility bus only when it is already there.
    "$probe" a11y || fail "no accessibility bus"
    if [ "$host" != sway ]; then
        openbox --sm-disable >"$dir/openbox.log" 2>&1 &
        pids+=($!)
        wm_running() { grep -q 'window id' <<<"$(xprop -root _NET_SUPPORTING_WM_CHECK)"; }
        wait_while_alive "${pids[-1]}" wm_running || { cat "$dir/openbox.log"; fail "openbox did not start"; }
    fi
    "part_$part" "$@"
    [ ! -s "$dir/failures" ] || exit 1
    note "passed ($((SECONDS - began)) s)"
}

# ---- Sessions ----

x11_session() { # width height part [args]
    local w=$1 h=$2; shift 2
    local display_file="$work/display.$1.$w"
    exec 3>"$display_file"
    Xvfb -displayfd 3 -screen 0 "${w}x${h}x24" -nolisten tcp >"$work/xvfb.$1.$w.log" 2>&1 &
    local xvfb=$!
    exec 3>&-
    local display
    display=$(wait_for_display "$display_file" "$xvfb") || { cat "$work/xvfb.$1.$w.log"; fail "Xvfb did not start"; }
    local status=0
    DISPLAY=":$display" dbus-run-session --config-file="$work/bus/session.conf" -- bash "$0" --inside "$host" "$app" "$probe" "$work" "$@" \
        2>>"$work/session.$1.$w.log" || status=$?
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    return $status
}

sway_session() { # output-mode scale part [args]
    local mode=$1 scale=$2; shift 2
    local runtime="$work/sway-runtime.$1.$mode"
    mkdir -p "$runtime"
    chmod 700 "$runtime"
    printf 'xwayland disable\noutput HEADLESS-1 mode %s scale %s\n' "$mode" "$scale" >"$work/sway.$1.$mode.conf"
    XDG_RUNTIME_DIR="$runtime" SWAY_CONFIG="$work/sway.$1.$mode.conf" \
        dbus-run-session --config-file="$work/bus/session.conf" -- bash "$0" --sway "$host" "$app" "$probe" "$work" "$@" 2>>"$work/session.$1.$mode.log"
}

# Inside the D-Bus session: sway, then the part in it.
in_sway() {
    local log="$XDG_RUNTIME_DIR/../sway.$(basename "$XDG_RUNTIME_DIR").log"
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$SWAY_CONFIG" >"$log" 2>&1 &
    local sway=$!
    have_socket() { compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" && compgen -G "$XDG_RUNTIME_DIR/wayland-*.lock"; }
    wait_while_alive "$sway" have_socket || { tail -n 20 "$log"; fail "sway did not start"; }
    local lock; lock=$(compgen -G "$XDG_RUNTIME_DIR/wayland-*.lock" | head -n1)
    export SWAYSOCK; SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -n1)
    export WAYLAND_DISPLAY; WAYLAND_DISPLAY=$(basename "$lock" .lock)
    export QT_QPA_PLATFORM=wayland
    local status=0
    bash "$0" --inside "$host" "$app" "$probe" "$work" "$@" || status=$?
    kill "$sway" 2>/dev/null || true
    wait "$sway" 2>/dev/null || true
    return $status
}

# Every part runs, so that one fault does not hide another; the test fails at
# the end if any did.
run_parts() {
    local failed=() status
    if [ "$host" = sway ]; then
        sway_session 1920x1080 1 first || failed+=(first)
        sway_session 1920x1080 1 later || failed+=(later)
        sway_session 1280x720 1 small 1280 720 || failed+=("small 1280x720")
        sway_session 1920x1080 2 small 960 540 || failed+=("small 960x540")
    else
        x11_session 1920 1080 first || failed+=(first)
        x11_session 1920 1080 later || failed+=(later)
        x11_session 1280 720 small 1280 720 || failed+=("small 1280x720")
        x11_session 960 540 small 960 540 || failed+=("small 960x540")
    fi
    [ ${#failed[@]} = 0 ] || { echo "FAIL [$host]: parts that failed: ${failed[*]}"; return 1; }
}

case "${1:-}" in
--parts)
    host=$2 app=$3 probe=$4 work=$5
    run_parts
    exit
    ;;
--inside)
    host=$2 app=$3 probe=$4 work=$5
    shift 5
    inside "$@"
    exit
    ;;
--sway)
    host=$2 app=$3 probe=$4 work=$5
    shift 5
    in_sway "$@"
    exit
    ;;
esac

host=${1:?usage: hosts_e2e.sh trayer|lxqt|sway path/to/tambrel path/to/tray_probe}
app=${2:?}
probe=${3:?}
case $host in
trayer) tools=(Xvfb openbox trayer xwininfo xprop xdotool import dbus-run-session) ;;
lxqt) tools=(Xvfb openbox lxqt-panel xwininfo xprop xdotool dbus-run-session) ;;
sway) tools=(sway waybar swaymsg jq wtype dbus-run-session setpriv) ;;
*) fail "unknown host $host" ;;
esac
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup --tests installs it)"
done
# The loader ignores a preload it cannot find, and the leak it was there for comes back unnamed.
if [ "$host" = sway ] && [ -n "${TAMBREL_WAYLAND_APP_PRELOAD:-}" ]; then
    IFS=: read -r -a preloads <<<"$TAMBREL_WAYLAND_APP_PRELOAD"
    for file in "${preloads[@]}"; do
        [ -r "$file" ] || fail "$file, named in TAMBREL_WAYLAND_APP_PRELOAD, is not there (configure the build again)"
    done
fi

work=$(mktemp -d)
# TAMBREL_E2E_KEEP=1 keeps the folder with every log, for a look after a failure.
trap 'remove_work_folder "$work"' EXIT
chmod 755 "$work"
# Copies of the programs, so that a user other than the build tree's owner can run them.
mkdir -p "$work/bin"
cp "$app" "$work/bin/tambrel"
cp "$probe" "$work/bin/tray_probe.bin"
# The probe is a test tool: under the sanitizers only the application's own leaks
# count (QtDBus keeps a few bytes of a short-lived client).
printf '#!/bin/sh\nASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" exec "%s" "$@"\n' "$work/bin/tray_probe.bin" \
    >"$work/bin/tray_probe"
chmod 755 "$work/bin/tray_probe"
app=$work/bin/tambrel
probe=$work/bin/tray_probe
# The sanitizers' suppression files go along too.
for var in LSAN_OPTIONS UBSAN_OPTIONS; do
    value=${!var:-}
    if [[ $value =~ suppressions=([^:]+) ]] && [ -f "${BASH_REMATCH[1]}" ]; then
        cp "${BASH_REMATCH[1]}" "$work/bin/$var.supp"
        export "$var=${value//${BASH_REMATCH[1]}/$work/bin/$var.supp}"
    fi
done

export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/lxqt"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SWAYSOCK DISPLAY
export QT_QPA_PLATFORM=xcb

# lxqt-panel: a dark panel at the top and a light one at the bottom, each with
# only the StatusNotifier plugin.
cat >"$XDG_CONFIG_HOME/lxqt/panel.conf" <<EOF
[General]
__userfile__=true
panels=dark, light

[dark]
alignment=0
background-color=$dark_panel
background-image=
font-color=#ffffff
iconSize=22
lineCount=1
lockPanel=true
opacity=100
panelSize=32
plugins=sni
position=Top
reserve-space=true
width=100
width-percent=true

[light]
alignment=0
background-color=$light_panel
background-image=
font-color=#000000
iconSize=22
lineCount=1
lockPanel=true
opacity=100
panelSize=32
plugins=sni
position=Bottom
reserve-space=true
width=100
width-percent=true

[sni]
type=statusnotifier
EOF
sed -e 's/^panels=dark, light$/panels=dark/' "$XDG_CONFIG_HOME/lxqt/panel.conf" >"$XDG_CONFIG_HOME/lxqt/panel-one.conf"
# waybar: the same two bars, each with the tray module.
cat >"$work/waybar.json" <<'EOF'
[{"name": "dark", "position": "top", "height": 30, "modules-right": ["tray"], "tray": {"icon-size": 22}},
 {"name": "light", "position": "bottom", "height": 30, "modules-right": ["tray"], "tray": {"icon-size": 22}}]
EOF
head -n1 "$work/waybar.json" | sed 's/,$/]/' >"$work/waybar-one.json"
printf 'window#waybar.dark { background: %s; }\nwindow#waybar.light { background: %s; }\n' \
    "$dark_panel" "$light_panel" >"$work/waybar.css"

started=$SECONDS
cp "$0" "$work/bin/hosts_e2e.sh"
cp "$wait_lib" "$work/bin/wait_for.sh"
cp "$(dirname "$0")/private_bus.sh" "$work/bin/private_bus.sh"
# The sessions' bus starts the accessibility bus and nothing else.
private_bus_config "$work/bus" org.a11y.Bus
run=()
if [ "$host" = sway ] && [ "$(id -u)" = 0 ]; then
    # sway does not run as root: the session runs as nobody, in folders it owns.
    chown -R 65534:65534 "$work"
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
status=0
"${run[@]}" bash "$work/bin/hosts_e2e.sh" --parts "$host" "$app" "$probe" "$work" || status=$?
[ $status = 0 ] || exit $status
echo "PASS ($host, $((SECONDS - started)) s)"
