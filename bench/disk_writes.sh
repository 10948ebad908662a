#!/usr/bin/env bash
# What the history's writes cost at the block device, not only in the process's counters.
#
# Makes an ext4 image of its own (truncate, mkfs.ext4 with its defaults: a journal,
# data=ordered, commits every 5 s), attaches it to a loop device and mounts it, puts the
# home there with 30 days of one-second history (the refresh benchmark's generator, no
# cache or Codex load), starts the real tambrel binary under Xvfb with trayer in a
# private D-Bus session, and after a warm-up reports over a window: the sectors the loop
# device received (/sys/block/loopN/stat), the file system's journal commits and how
# many were asked for by a sync (/proc/fs/jbd2/loopN-8/info), and the process's own
# write_bytes (/proc/PID/io), each as bytes a day, and each thread's CPU. Folds come about once in two weeks at
# 30 days, so a short window holds none: they are added at the rate the write policy
# gives them (each store writes WritePolicy::bytesPerRecord, 256 bytes, for each of its
# one-second records). Needs root; unmounts, detaches and removes everything itself.
# Not run by CI.
#
#   sudo bench/disk_writes.sh [options]
#     --app PATH          the tambrel binary            (build/release/src/app/tambrel)
#     --generator PATH    bench_refresh, for the history (build/release/bench/bench_refresh)
#     --theme sport|normal                              (sport)
#     --history-days N    days of one-second history      (30)
#     --warmup S          seconds before the window       (30)
#     --window S          seconds measured                (300)
#     --trace-syncs FILE  also log the application's syncs over the window, with the
#                         files they name (strace; its cost shows in the CPU figures)
#
# Build both first:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBREL_BUILD_TESTS=OFF
#   cmake --build build/release --target tambrel bench_refresh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
app=$root/build/release/src/app/tambrel
generator=$root/build/release/bench/bench_refresh
theme=sport
history_days=30
warmup=30
window=300
trace_syncs=""

# shellcheck source=lib/app_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/app_session.sh"

# Sectors (512 bytes) the device has written so far: the 7th field of its stat.
sectors_written() { awk '{print $7}' "/sys/block/$1/stat"; }
# "<transactions> <requested>" of a jbd2 journal so far.
commits() { awk 'NR == 1 {gsub(/\(/, "", $3); print $1, $3}' "$1"; }
# Blocks logged per transaction (with the descriptor and commit blocks), as jbd2
# averages it since the mount: the file system is mounted again after the history is
# made, so that this covers the application's run alone.
logged_per_commit() { awk '/logged blocks per transaction/ {print $1}' "$1"; }

# ---- measuring (inside the D-Bus session) ----
inside() {
    local work=$1 dev=$2
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done' EXIT
    start_tray_host "$work"

    "$app" >"$work/app.log" 2>&1 &
    local app_pid=$!
    pids+=($app_pid)
    mapped() { xwininfo -root -tree | grep -q '"岚舟 \/ Tambrel": ("tambrel" "Tambrel")'; }
    wait_for 120 mapped || { cat "$work/app.log" >&2; fail "the dashboard window was not mapped"; }

    note "warming up for $warmup s"
    sleep "$warmup"
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended"

    local name=${dev##*/}
    local info=/proc/fs/jbd2/$name-8/info
    [ -r "$info" ] || info=$(ls /proc/fs/jbd2/"$name"*/info | head -n 1)
    local s0 c0 io0 wc0 t0 s1 c1 io1 wc1 t1
    s0=$(sectors_written "$name"); c0=$(commits "$info"); io0=$(written_bytes "$app_pid"); wc0=$(handed_bytes "$app_pid")
    t0=$(date +%s.%N)
    declare -A thread_ns
    for t in /proc/$app_pid/task/*; do thread_ns[${t##*/}]=$(run_ns "$t/schedstat"); done
    if [ -n "$trace_syncs" ]; then
        timeout "$window" strace -f -tt -yy -e trace=fsync,fdatasync,syncfs,sync,sync_file_range,msync -p "$app_pid" -o "$trace_syncs" 2>/dev/null &
        pids+=($!)
    fi
    sleep "$window"
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended during the window"
    s1=$(sectors_written "$name"); c1=$(commits "$info"); io1=$(written_bytes "$app_pid"); wc1=$(handed_bytes "$app_pid")
    t1=$(date +%s.%N)

    local folds=$((3 * 256 * 86400))
    echo "run: theme $theme, history $history_days days, window $window s after $warmup s, ext4 on $dev"
    awk -v a="$t0" -v b="$t1" -v s0="$s0" -v s1="$s1" -v c0="$c0" -v c1="$c1" -v io=$((io1 - io0)) -v wc=$((wc1 - wc0)) \
        -v lpc="$(logged_per_commit "$info")" -v folds="$folds" 'BEGIN{
        s = b - a
        split(c0, x, " "); split(c1, y, " ")
        dev = (s1 - s0) * 512
        n = y[1] - x[1]; r = y[2] - x[2]
        printf "device:      %.0f B/s, %.1f MB a day (%d bytes in the window)\n", dev / s, dev / s * 86400 / 1e6, dev
        j = n * (lpc + 0) * 4096
        printf "commits:     %d in the window (%d asked for: by a sync, or by a change once the running one was 5 s old), one each %.1f s; %d blocks logged each (the journal: about %.0f B/s, %.1f MB a day, %.0f %% of the device)\n", n, r, (n > 0 ? s / n : 0), lpc, j / s, j / s * 86400 / 1e6, (dev > 0 ? 100 * j / dev : 0)
        printf "process:     write_bytes %.0f B/s, %.1f MB a day (handed to write(): %.1f MB a day)\n", io / s, io / s * 86400 / 1e6, wc / s * 86400 / 1e6
        printf "folds:       %.1f MB a day (3 stores x 256 bytes x 86,400 records)\n", folds / 1e6
        printf "at the device with the folds: %.1f MB a day\n", (dev / s * 86400 + folds) / 1e6
    }'
    # The refresh thread does the history's writes: its CPU beside the whole process's.
    echo "threads (% of one core):"
    for t in /proc/$app_pid/task/*; do
        local tid=${t##*/} now
        now=$(run_ns "$t/schedstat")
        awk -v d=$((now - ${thread_ns[$tid]:-0})) -v a="$t0" -v b="$t1" -v n="$(cat "$t/comm" 2>/dev/null || echo '?')" \
            'BEGIN{p = d / 1e7 / (b - a); if (p >= 0.01) printf "  %-16s %.2f\n", n, p}'
    done
    grep -E 'warning|Refusing' "$work/app.log" | head -n 5 >&2 || true
}

if [ "${1:-}" = "--inside" ]; then
    shift
    work=$1 dev=$2 app=$3 theme=$4 history_days=$5 warmup=$6 window=$7 trace_syncs=${8:-}
    inside "$work" "$dev"
    exit
fi

while [ $# -gt 0 ]; do
    case "$1" in
        --app) app=$(realpath -m "$2"); shift 2 ;;
        --generator) generator=$(realpath -m "$2"); shift 2 ;;
        --theme) theme=$2; shift 2 ;;
        --history-days) history_days=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --window) window=$2; shift 2 ;;
        --trace-syncs) trace_syncs=$(realpath -m "$2"); shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

[ "$(id -u)" = 0 ] || fail "needs root (losetup, mount)"
[ -x "$app" ] || fail "no application at $app (see the build commands at the top of this script)"
[ -x "$generator" ] || fail "no bench_refresh at $generator"
for tool in Xvfb trayer xwininfo dbus-run-session mkfs.ext4 losetup; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d)
dev=""
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    if mountpoint -q "$work/mnt" 2>/dev/null; then
        umount "$work/mnt" 2>/dev/null || { sleep 2; umount -l "$work/mnt" || true; }
    fi
    [ -n "$dev" ] && losetup -d "$dev" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The image: room for the history and two folds' new files.
image_mb=$((history_days * 40 + 1024))
truncate -s "${image_mb}M" "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img"
dev=$(losetup --find --show "$work/disk.img")
mkdir -p "$work/mnt"
mount -t ext4 "$dev" "$work/mnt"
note "ext4 on $dev ($image_mb MB)"

home=$work/mnt/home
mkdir -p "$home"
note "generating $history_days days of history"
TAMBREL_BENCH_HOME=$home TAMBREL_BENCH_GENERATE_ONLY=1 TAMBREL_BENCH_HISTORY_DAYS=$history_days \
    TAMBREL_BENCH_CACHE_FILES=10 TAMBREL_BENCH_CACHE_FOLDERS=2 TAMBREL_BENCH_CODEX_BYTES=100000 TAMBREL_BENCH_CODEX_FILES=2 \
    "$generator" >&2 || fail "the generator failed"
ls -l "$home/.local/share/Ostrivan" >&2
# The generator's writes are on the device before anything is counted, and the
# journal's averages start again with the mount.
sync
umount "$work/mnt"
mount -t ext4 "$dev" "$work/mnt"

app_home "$home" "$work/mnt/config" "$work/runtime"
sport=false
[ "$theme" = sport ] && sport=true
printf '[General]\ndashboardSportThemeEnabled=%s\n' "$sport" >"$XDG_CONFIG_HOME/Ostrivan/Tambrel.conf"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_for 15 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

dbus-run-session -- bash "$0" --inside "$work" "$dev" "$app" "$theme" "$history_days" "$warmup" "$window" "$trace_syncs"
