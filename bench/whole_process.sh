#!/usr/bin/env bash
# The whole running application at its refresh rate, measured as a user would see it.
#
# Builds the realistic home (the refresh benchmark's generator: a .cache of 200,000 files
# in 20,000 folders, 1 GiB of Codex logs in 2,000 files, 7 days of one-second history),
# starts the real tambrel binary under Xvfb with trayer as the tray host in a private
# D-Bus session, changes a few cache and log files every second, and after a warm-up
# reports over a window: the process's CPU as % of one core (from /proc/PID/stat), its
# threads' CPU, the GUI thread's milliseconds a second, its RSS, the bytes it writes a
# day (write_bytes of /proc/PID/io; beside it wchar, what it handed to write()), and
# the CPU of its peers over the same window, with the ratios: btop (in a
# pseudo-terminal, 1,000 ms), top (1 s), gnome-system-monitor on its Resources tab
# (-r, update-interval and graph-update-interval 1000) and the bare Qt window of
# bench/bare_window.cpp (the toolkit's floor: 20 labels and 6 dials that
# all change every second) and the same program with --one-label (a window whose one
# label changes every second: what a Qt window pays for one change a second at all),
# each window on an X server of its own. Each X server's
# CPU is reported too, and each windowed program's cost with its server's: a GTK
# program draws much of its window in the X server (cairo's Xlib surfaces), where a Qt
# one draws every pixel itself and hands the server finished images. The
# application's server also serves the tray host. Absolute figures
# drift on a shared machine; the ratios are what to compare between runs. Two runs can
# go side by side (each has its own X servers, D-Bus session and tmux server): with a
# --home each, that compares two builds under the same load.
#
#   bench/whole_process.sh [options]
#     --app PATH          the tambrel binary        (build/release/src/app/tambrel)
#     --generator PATH    bench_refresh, to build the home (build/release/bench/bench_refresh)
#     --bare PATH         the bare Qt window           (build/release/bench/bare_window)
#     --home DIR          keep the generated home here and reuse it between runs
#     --theme sport|normal                          (sport)
#     --dashboard open|closed                       (open)
#     --watch-limit N     cap the cache index's inotify watches (TAMBREL_INOTIFY_WATCH_LIMIT)
#     --warmup S          seconds before the window (30)
#     --window S          seconds measured (300)
#     --history-days N    days of one-second history the home holds (7; 30 is a full
#                         history, about 930 MB; TAMBREL_BENCH_HISTORY_DAYS is the same)
#     --profile FILE      also record a perf profile of the application over the window
#                         (perf from Debian's linux-perf; read it with perf report -i FILE)
# Environment passed to the generator as it is: TAMBREL_BENCH_CACHE_FILES,
# TAMBREL_BENCH_CACHE_FOLDERS, TAMBREL_BENCH_CODEX_BYTES, TAMBREL_BENCH_CODEX_FILES,
# TAMBREL_BENCH_HISTORY_DAYS.
#
# Build both first:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBREL_BUILD_TESTS=OFF
#   cmake --build build/release --target tambrel bench_refresh bare_window
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
app=$root/build/release/src/app/tambrel
generator=$root/build/release/bench/bench_refresh
bare=$root/build/release/bench/bare_window
home_keep=""
theme=sport
dashboard=open
watch_limit=""
warmup=30
window=300
history_days=${TAMBREL_BENCH_HISTORY_DAYS:-}
profile=""

while [ $# -gt 0 ] && [ "$1" != --inside ]; do
    case "$1" in
        --app) app=$2; shift 2 ;;
        --generator) generator=$2; shift 2 ;;
        --bare) bare=$(realpath -m "$2"); shift 2 ;;
        --home) home_keep=$2; shift 2 ;;
        --theme) theme=$2; shift 2 ;;
        --dashboard) dashboard=$2; shift 2 ;;
        --watch-limit) watch_limit=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --window) window=$2; shift 2 ;;
        --history-days) history_days=$2; shift 2 ;;
        --profile) profile=$(realpath -m "$2"); shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

# shellcheck source=lib/app_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/app_session.sh"

# utime + stime of a process or thread, in clock ticks (the fields after the name's ")").
ticks_of() {
    local stat
    stat=$(cat "$1" 2>/dev/null) || { echo 0; return; }
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    echo $(( ${12} + ${13} ))
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
# Nanoseconds a whole process has run: the sum over its threads.
process_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {print s + 0}'; }

# ---- measuring (inside the D-Bus session and X server) ----
inside() {
    local work=$1
    # Not local: the trap runs when the script exits, after this function has returned.
    pids=()
    # A tmux server of this run's own, so that runs can go side by side.
    tmux_socket=tambrel-bench-$$
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; tmux -L "$tmux_socket" kill-server 2>/dev/null || true' EXIT

    start_tray_host "$work"

    local env_app=(env)
    [ -n "$watch_limit" ] && env_app+=(TAMBREL_INOTIFY_WATCH_LIMIT="$watch_limit")
    "${env_app[@]}" "$app" >"$work/app.log" 2>&1 &
    local app_pid=$!
    pids+=($app_pid)

    dashboard_id() {
        xwininfo -root -tree | awk '/"岚舟 \/ Tambrel": \("tambrel" "Tambrel"\)/ && $0 !~ /22x22|24x24/ {print $1; exit}'
    }
    viewable() {
        local id; id=$(dashboard_id)
        [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'
    }
    wait_for 60 viewable || { cat "$work/app.log" >&2; fail "the dashboard window was not mapped"; }
    if [ "$dashboard" = closed ]; then
        "$work/x11close" "$(dashboard_id)"
        sleep 1
        kill -0 "$app_pid" 2>/dev/null || fail "closing the dashboard ended the application"
        viewable && fail "the dashboard did not close"
        note "dashboard closed"
    fi

    # btop at 1,000 ms in a pseudo-terminal (tmux), with a configuration of its own.
    mkdir -p "$work/btop/.config/btop"
    printf 'update_ms = 1000\nshown_boxes = "cpu mem net proc"\n' >"$work/btop/.config/btop/btop.conf"
    tmux -L "$tmux_socket" new-session -d -x 200 -y 50 \
        "env HOME=$work/btop XDG_CONFIG_HOME=$work/btop/.config TERM=xterm-256color LANG=C.UTF-8 btop --utf-force"
    local btop_pid=""
    # The pane's process is this run's btop (env replaces itself with it).
    find_btop() {
        btop_pid=$(tmux -L "$tmux_socket" list-panes -F '#{pane_pid}' 2>/dev/null | head -n 1)
        [ -n "$btop_pid" ] && [ "$(cat "/proc/$btop_pid/comm" 2>/dev/null)" = btop ]
    }
    wait_for 10 find_btop || fail "btop did not start"
    top -b -d 1 -w 512 >/dev/null 2>&1 &
    local top_pid=$!
    pids+=($top_pid)

    # GNOME's monitor on its Resources tab, refreshing every second, with settings of
    # its own (a key file, so no settings service is needed), on its own X server.
    local gsm_env=(env DISPLAY="$gsm_display" XDG_CONFIG_HOME="$work/gsm" GSETTINGS_BACKEND=keyfile)
    mkdir -p "$work/gsm"
    "${gsm_env[@]}" gsettings set org.gnome.gnome-system-monitor update-interval 1000
    "${gsm_env[@]}" gsettings set org.gnome.gnome-system-monitor graph-update-interval 1000
    "${gsm_env[@]}" gnome-system-monitor -r >"$work/gsm.log" 2>&1 &
    local gsm_pid=$!
    pids+=($gsm_pid)
    # The bare Qt window, on its own X server too, and the one-label window on another.
    env DISPLAY="$bare_display" "$bare" >"$work/bare.log" 2>&1 &
    local bare_pid=$!
    pids+=($bare_pid)
    env DISPLAY="$one_display" "$bare" --one-label >"$work/one.log" 2>&1 &
    local one_pid=$!
    pids+=($one_pid)
    has_window() { DISPLAY=$1 xwininfo -root -tree | grep -q "$2"; }
    wait_for 30 has_window "$gsm_display" '"gnome-system-monitor"' || { cat "$work/gsm.log" >&2; fail "gnome-system-monitor did not start"; }
    wait_for 30 has_window "$bare_display" '"bare window"' || { cat "$work/bare.log" >&2; fail "the bare window did not start"; }
    wait_for 30 has_window "$one_display" '"one-label window"' || { cat "$work/one.log" >&2; fail "the one-label window did not start"; }

    # A little of what a working machine does each second: cache files and Codex logs change.
    local cache=$HOME/.cache sessions=$HOME/.codex/sessions
    mapfile -t logs < <(find "$sessions" -name '*.jsonl' | sort | tail -n 3)
    local line; line=$(head -n 1 "${logs[0]}")
    (
        tick=0
        mkdir -p "$cache/churn"
        while :; do
            printf '%01024d' 0 2>/dev/null >>"$cache/churn/app.log" || exit 0
            printf '%04096d' 0 >"$cache/churn/tmp$tick.part"
            rm -f "$cache/churn/tmp$((tick - 5)).part"
            for f in "${logs[@]}"; do printf '%s\n' "$line" >>"$f"; done
            tick=$((tick + 1))
            sleep 1
        done
    ) &
    pids+=($!)

    note "warming up for $warmup s"
    sleep "$warmup"
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended"

    declare -A thread_start thread_name
    for t in /proc/$app_pid/task/*; do
        thread_start[${t##*/}]=$(ticks_of "$t/stat")
        thread_name[${t##*/}]=$(cat "$t/comm" 2>/dev/null || echo '?')
    done
    local app0 btop0 top0 gsm0 bare0 one0 gui0 io0 wc0 t0
    app0=$(ticks_of /proc/$app_pid/stat); btop0=$(ticks_of /proc/$btop_pid/stat); top0=$(ticks_of /proc/$top_pid/stat)
    gsm0=$(ticks_of /proc/$gsm_pid/stat); bare0=$(ticks_of /proc/$bare_pid/stat); one0=$(ticks_of /proc/$one_pid/stat)
    gui0=$(run_ns /proc/$app_pid/task/$app_pid/schedstat); io0=$(written_bytes "$app_pid"); wc0=$(handed_bytes "$app_pid")
    local xa0 xg0 xb0
    xa0=$(process_ns "$xvfb_app"); xg0=$(process_ns "$xvfb_gsm"); xb0=$(process_ns "$xvfb_bare")
    t0=$(date +%s.%N)
    if [ -n "$profile" ]; then
        perf record -q -e cpu-clock -F 999 --call-graph dwarf,16384 -p "$app_pid" -o "$profile" -- sleep "$window" >/dev/null 2>&1 &
        pids+=($!)
    fi
    local rss_max=0 rss_sum=0 rss_n=0
    local end=$((SECONDS + window))
    while [ $SECONDS -lt $end ]; do
        sleep 5
        local r; r=$(rss_kb "$app_pid")
        rss_sum=$((rss_sum + r)); rss_n=$((rss_n + 1))
        [ "$r" -gt "$rss_max" ] && rss_max=$r
    done
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended during the window"
    kill -0 "$gsm_pid" 2>/dev/null || fail "gnome-system-monitor ended during the window"
    kill -0 "$bare_pid" 2>/dev/null || fail "the bare window ended during the window"
    kill -0 "$one_pid" 2>/dev/null || fail "the one-label window ended during the window"
    local app1 btop1 top1 gsm1 bare1 one1 gui1 io1 wc1 t1
    app1=$(ticks_of /proc/$app_pid/stat); btop1=$(ticks_of /proc/$btop_pid/stat); top1=$(ticks_of /proc/$top_pid/stat)
    gsm1=$(ticks_of /proc/$gsm_pid/stat); bare1=$(ticks_of /proc/$bare_pid/stat); one1=$(ticks_of /proc/$one_pid/stat)
    gui1=$(run_ns /proc/$app_pid/task/$app_pid/schedstat); io1=$(written_bytes "$app_pid"); wc1=$(handed_bytes "$app_pid")
    local xa1 xg1 xb1
    xa1=$(process_ns "$xvfb_app"); xg1=$(process_ns "$xvfb_gsm"); xb1=$(process_ns "$xvfb_bare")
    t1=$(date +%s.%N)

    local hz; hz=$(getconf CLK_TCK)
    pct() { awk -v d="$1" -v hz="$hz" -v s="$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')" 'BEGIN{printf "%.2f", 100*d/hz/s}'; }
    local seconds; seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')
    local app_pct btop_pct top_pct gsm_pct bare_pct one_pct
    app_pct=$(pct $((app1 - app0))); btop_pct=$(pct $((btop1 - btop0))); top_pct=$(pct $((top1 - top0)))
    gsm_pct=$(pct $((gsm1 - gsm0))); bare_pct=$(pct $((bare1 - bare0))); one_pct=$(pct $((one1 - one0)))
    echo "run: theme $theme, dashboard $dashboard${watch_limit:+, watch limit $watch_limit}, history ${TAMBREL_BENCH_HISTORY_DAYS:-7} days, window $window s after $warmup s"
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores at the end of the window"
    echo "application: $app_pct % of one core; RSS mean $((rss_sum / (rss_n > 0 ? rss_n : 1) / 1024)) MB, max $((rss_max / 1024)) MB"
    awk -v d=$((gui1 - gui0)) -v s="$seconds" 'BEGIN{printf "GUI thread:  %.2f ms a second\n", d/1e6/s}'
    awk -v d=$((io1 - io0)) -v w=$((wc1 - wc0)) -v s="$seconds" \
        'BEGIN{printf "written:     %.1f MB a day (%d bytes in the window; handed to write(): %.1f MB a day)\n", d/s*86400/1e6, d, w/s*86400/1e6}'
    echo "btop (1 s):  $btop_pct %"
    echo "top (1 s):   $top_pct %"
    echo "gnome-system-monitor -r (1 s): $gsm_pct %"
    echo "bare Qt window (1 s): $bare_pct %"
    echo "one-label Qt window (1 s): $one_pct %"
    awk -v a="$app_pct" -v b="$btop_pct" -v t="$top_pct" -v g="$gsm_pct" -v w="$bare_pct" \
        'BEGIN{printf "ratios: application / btop %.2f, / top %.2f, / gnome-system-monitor %.2f, / bare window %.2f\n", (b>0?a/b:0), (t>0?a/t:0), (g>0?a/g:0), (w>0?a/w:0)}'
    awk -v o="$one_pct" -v g="$gsm_pct" -v a="$app_pct" \
        'BEGIN{printf "one-label window / gnome-system-monitor %.2f; application / one-label window %.2f\n", (g>0?o/g:0), (o>0?a/o:0)}'
    awk -v s="$seconds" -v xa=$((xa1 - xa0)) -v xg=$((xg1 - xg0)) -v xb=$((xb1 - xb0)) -v a="$app_pct" -v g="$gsm_pct" -v w="$bare_pct" 'BEGIN{
        xa = xa / 1e7 / s; xg = xg / 1e7 / s; xb = xb / 1e7 / s
        printf "X servers:   application (with the tray host) %.2f %%, gnome-system-monitor %.2f %%, bare window %.2f %%\n", xa, xg, xb
        printf "with its X server: application %.2f %%, gnome-system-monitor %.2f %%, bare window %.2f %%\n", a + xa, g + xg, w + xb
        printf "ratios with the X servers: application / gnome-system-monitor %.2f, / bare window %.2f\n", (g + xg > 0 ? (a + xa) / (g + xg) : 0), (w + xb > 0 ? (a + xa) / (w + xb) : 0)
    }'
    echo "threads:"
    for t in /proc/$app_pid/task/*; do
        local tid=${t##*/}
        local now; now=$(ticks_of "$t/stat")
        local was=${thread_start[$tid]:-0}
        local name=${thread_name[$tid]:-$(cat "$t/comm" 2>/dev/null || echo '?')}
        local p; p=$(pct $((now - was)))
        awk -v p="$p" 'BEGIN{exit !(p >= 0.01)}' && printf '  %-16s %s %%\n' "$name" "$p"
    done
    grep -E 'inotify|Refusing|warning' "$work/app.log" | head -n 5 >&2 || true
}

if [ "${1:-}" = "--inside" ]; then
    shift
    work=$1; shift
    app=$1 theme=$2 dashboard=$3 watch_limit=$4 warmup=$5 window=$6 bare=$7 gsm_display=$8 bare_display=$9 profile=${10:-}
    xvfb_app=${11} xvfb_gsm=${12} xvfb_bare=${13} one_display=${14}
    inside "$work"
    exit
fi

[ -x "$app" ] || fail "no application at $app (see the build commands at the top of this script)"
[ -x "$generator" ] || fail "no bench_refresh at $generator"
[ -x "$bare" ] || fail "no bare_window at $bare"
for tool in Xvfb trayer xwininfo dbus-run-session btop tmux top cc gnome-system-monitor gsettings; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

work=$(mktemp -d)
xvfb_pids=()
cleanup() {
    for p in "${xvfb_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/x11close" "$root/bench/x11close.c" -lX11 || fail "cannot build x11close (libx11-dev)"

home=${home_keep:-$work/home}
mkdir -p "$home"
note "building the home in $home"
[ -n "$history_days" ] && export TAMBREL_BENCH_HISTORY_DAYS=$history_days
TAMBREL_BENCH_HOME=$home TAMBREL_BENCH_GENERATE_ONLY=1 "$generator" >&2 || fail "the generator failed"

app_home "$home" "$work/config" "$work/runtime"
sport=false
[ "$theme" = sport ] && sport=true
# The Codex logs are read through the folder the user granted: the default place is in
# the account's own home (from the user database), not in this generated one.
printf '[General]\ndashboardSportThemeEnabled=%s\nQuenfold.codexSessionsBookmark="{\\"version\\":1,\\"path\\":\\"%s\\"}"\n' \
    "$sport" "$(realpath "$home/.codex/sessions")" >"$XDG_CONFIG_HOME/Ostrivan/Tambrel.conf"

# One X server for the application and one for each windowed peer; sets `display`.
# A server that another one started at the same moment took its place from ends:
# it is started again.
start_xvfb() {
    local name=$1 attempt
    for attempt in 1 2 3; do
        exec 3>"$work/$name.display"
        Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/$name.xvfb.log" 2>&1 &
        local pid=$!
        xvfb_pids+=($pid)
        exec 3>&-
        wait_for 15 test -s "$work/$name.display" || fail "Xvfb ($name) did not start"
        display=":$(head -n1 "$work/$name.display")"
        sleep 0.5
        kill -0 "$pid" 2>/dev/null && DISPLAY=$display xwininfo -root >/dev/null 2>&1 && return 0
        kill "$pid" 2>/dev/null || true
    done
    cat "$work/$name.xvfb.log" >&2
    fail "Xvfb ($name) did not start"
}
# Runs side by side start their servers one after another: two servers that
# start together can take the same display number.
exec 4>/tmp/tambrel-whole-process-xvfb.lock
flock 4
# The servers' pids, app, gsm and bare, are the first three of xvfb_pids kept; the
# one-label window's server is the fourth.
start_xvfb app; export DISPLAY=$display; xvfb_app_pid=${xvfb_pids[-1]}
start_xvfb gsm; gsm_display=$display; xvfb_gsm_pid=${xvfb_pids[-1]}
start_xvfb bare; bare_display=$display; xvfb_bare_pid=${xvfb_pids[-1]}
start_xvfb one; one_display=$display; xvfb_one_pid=${xvfb_pids[-1]}
xvfb_pids=("$xvfb_app_pid" "$xvfb_gsm_pid" "$xvfb_bare_pid" "$xvfb_one_pid")
flock -u 4
exec 4>&-

dbus-run-session -- bash "$0" --inside "$work" "$app" "$theme" "$dashboard" "$watch_limit" "$warmup" "$window" \
    "$bare" "$gsm_display" "$bare_display" "$profile" "${xvfb_pids[@]:0:3}" "$one_display"
