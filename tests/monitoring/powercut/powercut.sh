#!/usr/bin/env bash
# The history stores through power cuts, as a user's disk sees one.
#
# For each file system (ext4 with its defaults: data=ordered, a commit every 5 s; and
# XFS, whose metadata can wait some 30 s, where mkfs.xfs and the kernel have it): an
# image of its own on a loop device, mounted, and powercut_driver writing the three
# history stores on it at the Sport rate of a fake clock. The driver stops itself at
# chosen moments (2-4 refreshes after every store made its journal, 2-4 refreshes
# after one store's fold cut its journal back, at random ones; and the aimed ones:
# inside the refresh whose end syncs the sync file, just after a fold's new file took
# its name, and shortly after a start that follows a kill -9; see powercut_driver.cpp).
# For the last, the script kills the writer at its stop and starts it again on the
# same folder (`powercut_driver resume`). At each stop the image is copied as the
# device holds it, with the file system above it still mounted and not synced: what
# the page cache held is not in the copy, which is what a power cut leaves. The copy
# is taken again until the device wrote nothing while it was read, so that it is one
# moment of the device. The copy goes on another loop device (so its files have
# another device number), is mounted (the file system's journal replayed) and
# unmounted, checked (e2fsck -fn, xfs_repair -n), mounted again, and the driver's check
# opens the stores from it: every record whole, none twice, and at most the records of
# the last two refreshes of each store lost against what the driver had written by
# then. Then the writer goes on.
#
#   powercut.sh <powercut_driver> [cuts] [aimed]
#     TAMBREL_POWERCUT_CUTS      the earlier cuts a file system (the argument, else 15):
#                                a fifth each after a journal's creation and after a
#                                fold, the rest at random
#     TAMBREL_POWERCUT_AIMED     the aimed cuts a file system, "<inside the syncing
#                                refresh>,<after a fold's commit>,<after a restart that
#                                follows a kill -9>" (the argument, else 6,3,2)
#     TAMBREL_POWERCUT_SEED      the random moments' seed (printed; else a new one)
#     TAMBREL_POWERCUT_PACE_MS   real milliseconds between refreshes at the random
#                                moments (10)
#     TAMBREL_POWERCUT_FS        the file systems ("ext4 xfs")
#     TAMBREL_POWERCUT_KEEP      a folder where the copies (as cut, before any check)
#                                and writer's logs of the cuts that broke the rule stay
#
# Needs root and loop devices: without them it exits 77 (CTest's skip). Holds at most
# two loop devices at a time; unmounts and detaches everything it made, even on
# failure or when it is stopped. Exits 1 when a cut broke the rule or a copy was inconsistent.
set -euo pipefail

driver=$(realpath "$1")
cuts=${TAMBREL_POWERCUT_CUTS:-${2:-15}}
aimed=${TAMBREL_POWERCUT_AIMED:-${3:-6,3,2}}
[[ "$aimed" =~ ^[0-9]+,[0-9]+,[0-9]+$ ]] || { echo "powercut: TAMBREL_POWERCUT_AIMED is not <n>,<n>,<n>: $aimed" >&2; exit 1; }
plan="$cuts,$aimed"
total=$((cuts + ${aimed//,/+}))
seed=${TAMBREL_POWERCUT_SEED:-$(( $(date +%s%N) % 1000000000 ))}
pace=${TAMBREL_POWERCUT_PACE_MS:-10}
filesystems=${TAMBREL_POWERCUT_FS:-ext4 xfs}
keep=${TAMBREL_POWERCUT_KEEP:-}

skip() { echo "powercut: skipped: $*"; exit 77; }
note() { echo "powercut: $*"; }
fail() { echo "powercut: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || skip "needs root (losetup, mount)"
[ -e /dev/loop-control ] || skip "no loop devices (/dev/loop-control)"
for tool in losetup mount umount mountpoint mkfs.ext4 e2fsck; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$driver" ] || fail "no driver at $driver"
[ -z "$keep" ] || { mkdir -p "$keep" && keep=$(realpath "$keep"); }

work=$(mktemp -d "${TMPDIR:-/tmp}/tambrel-powercut.XXXXXX")
driver_pid=""

mounted() { mountpoint -q "$1" 2>/dev/null; }
unmount() {
    local dir=$1 i
    for i in 1 2 3 4 5; do
        mounted "$dir" || return 0
        umount "$dir" 2>/dev/null && return 0
        sleep 1
    done
    umount -l "$dir" 2>/dev/null || true
}
attach() { losetup -f --show "$1"; } # file -> the loop device's path
detach() { losetup -d "$1" 2>/dev/null || true; }
# The loop devices of the images and copies in the work folder.
our_loops() { losetup -l -n -O NAME,BACK-FILE 2>/dev/null | awk -v w="$work/" 'index($2, w) == 1 {print $1}'; }
cleanup() {
    if [ -n "$driver_pid" ]; then
        kill -KILL "$driver_pid" 2>/dev/null || true
        wait "$driver_pid" 2>/dev/null || true
    fi
    local m
    for m in "$work"/*.mnt; do [ -d "$m" ] && unmount "$m"; done
    for m in $(our_loops); do detach "$m"; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The driver's state: "stopped", "ended" or "running".
state_of() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo ended; return; }
    case "${stat##*) }" in
        T* | t*) echo stopped ;;
        Z* | X*) echo ended ;;
        *) echo running ;;
    esac
}
wait_stopped() {
    local deadline=$((SECONDS + 120)) s
    while [ $SECONDS -lt $deadline ]; do
        s=$(state_of "$1")
        [ "$s" = running ] || { echo "$s"; return; }
        sleep 0.01
    done
    echo hung
}

# What the device has done so far: writes and their sectors, requests in flight,
# discards and their sectors (/sys/block/<dev>/stat).
activity() { awk '{print $5, $7, $9, $12, $14}' "/sys/block/${1##*/}/stat"; }
# The image as the device holds it at one moment: copied again until the device
# neither wrote nor had a request in flight while it was read.
snapshot() {
    local dev=$1 image=$2 copy=$3 before after attempt
    for attempt in $(seq 1 1200); do
        before=$(activity "$dev")
        if [ "$(echo "$before" | awk '{print $3}')" = 0 ]; then
            cp --sparse=always "$image" "$copy"
            after=$(activity "$dev")
            [ "$before" = "$after" ] && return 0
        fi
        sleep 0.05
    done
    return 1
}

# Checks one copy; prints the check's lines, the last "lost <largest> <total> <past>".
# Returns 1 when the file system was inconsistent or a store broke the rule.
verify() {
    local fs=$1 copy=$2 log=$3 mnt=$work/copy.mnt dev rc=0 options=()
    [ "$fs" = xfs ] && options=(-o nouuid) # the original, mounted, has the same UUID
    mkdir -p "$mnt"
    dev=$(attach "$copy") || { echo "the copy could not be attached"; return 1; }
    if ! mount -t "$fs" "${options[@]}" "$dev" "$mnt" 2>&1; then
        echo "the copy did not mount"
        detach "$dev"
        return 1
    fi
    unmount "$mnt"
    if [ "$fs" = ext4 ]; then
        e2fsck -fn "$dev" >"$work/fsck.out" 2>&1 || rc=$?
    else
        xfs_repair -n "$dev" >"$work/fsck.out" 2>&1 || rc=$?
    fi
    if [ $rc != 0 ]; then
        echo "inconsistent file system ($rc):"
        tail -n 20 "$work/fsck.out"
        detach "$dev"
        return 1
    fi
    mount -t "$fs" "${options[@]}" "$dev" "$mnt" || { detach "$dev"; echo "the copy did not mount again"; return 1; }
    "$driver" check "$mnt/history" "$log" 2>&1 || rc=$?
    unmount "$mnt"
    detach "$dev"
    return $rc
}

kinds=(create fold random syncing commit restart)
declare -A kind_text=([create]="after a journal's creation" [fold]="after a fold's cut-back" [random]="at random"
    [syncing]="inside the syncing refresh" [commit]="after a fold's commit" [restart]="after a restart that follows a kill -9")

failed=0
summary=()
run() {
    local fs=$1 image=$work/$1.img mnt=$work/$1.mnt log=$work/$1.log dev cut state out
    local bad=0 inconsistent=0 worst=0 lost_all=0 newest=0 k
    local -A cuts_of=() bad_of=()
    case "$fs" in
        ext4)
            truncate -s 128M "$image"
            mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 "$image" ;;
        xfs)
            truncate -s 320M "$image"
            mkfs.xfs -q -f "$image" ;;
    esac
    dev=$(attach "$image") || skip "no loop device could be attached"
    mkdir -p "$mnt"
    if ! mount -t "$fs" "$dev" "$mnt" 2>"$work/mount.err"; then
        detach "$dev"
        [ "$fs" = ext4 ] && skip "the image could not be mounted: $(cat "$work/mount.err")"
        summary+=("$fs: skipped, the image could not be mounted: $(cat "$work/mount.err")")
        return
    fi
    mkdir "$mnt/history"
    note "$fs on $dev: $total cuts ($cuts earlier, $aimed aimed), seed $seed"
    : >"$log"
    # The writer runs in a session of its own (setsid execs it in place: a background
    # child here leads no group, so $! stays the writer). In this script's process
    # group a stopped writer would get the kernel's SIGHUP the moment that group lost
    # its last tie to its session (whoever started the script in the background
    # ending first), and die at a cut.
    setsid "$driver" write "$mnt/history" "$log" "$plan" "$seed" "$pace" 2>"$work/driver.err" &
    driver_pid=$!
    for ((cut = 0; cut < total; cut++)); do
        state=$(wait_stopped "$driver_pid")
        if [ "$state" = stopped ] && [ "$(tail -n 1 "$log")" = "kill $cut" ]; then
            # A kill -9 at this stop, then a start on the same folder, stopped shortly after.
            kill -KILL "$driver_pid"
            wait "$driver_pid" 2>/dev/null || true
            setsid "$driver" resume "$mnt/history" "$log" "$plan" "$seed" "$pace" "$cut" 2>>"$work/driver.err" &
            driver_pid=$!
            state=$(wait_stopped "$driver_pid")
        fi
        if [ "$state" != stopped ]; then
            cat "$work/driver.err" >&2
            fail "$fs: the writer $state before cut $cut"
        fi
        k=$(tail -n 1 "$log" | awk -v c="$cut" '$1 == "cut" && $2 == c {print $3}')
        [ -n "$k" ] || fail "$fs: the writer stopped where no cut was planned"
        snapshot "$dev" "$image" "$work/copy.img" || fail "$fs: the device never stood still for a copy"
        cp "$log" "$work/copy.log"
        [ -n "$keep" ] && cp --sparse=always "$work/copy.img" "$work/kept.img"
        cuts_of[$k]=$((${cuts_of[$k]:-0} + 1))
        if out=$(verify "$fs" "$work/copy.img" "$work/copy.log"); then :; else
            bad=$((bad + 1))
            bad_of[$k]=$((${bad_of[$k]:-0} + 1))
            echo "$out" | grep -q '^inconsistent\|did not mount' && inconsistent=$((inconsistent + 1))
            echo "$fs cut $cut (${kind_text[$k]}):" >&2
            echo "$out" | grep -v ': written [0-9]*, kept [0-9]*$' | sed 's/^/    /' >&2
            if [ -n "$keep" ]; then
                mv "$work/kept.img" "$keep/$fs-cut$cut.img"
                cp "$work/copy.log" "$keep/$fs-cut$cut.log"
            fi
        fi
        local lost
        lost=$(echo "$out" | awk '$1 == "lost" {print $2, $3}' | tail -n 1)
        if [ -n "$lost" ]; then
            worst=$(( ${lost% *} > worst ? ${lost% *} : worst ))
            lost_all=$((lost_all + ${lost#* }))
            [ "${lost% *}" -ge 1 ] && newest=$((newest + 1))
        fi
        rm -f "$work/copy.img" "$work/kept.img"
        if ! kill -CONT "$driver_pid" 2>/dev/null; then
            local status=0
            wait "$driver_pid" 2>/dev/null || status=$?
            driver_pid=""
            cat "$work/driver.err" >&2
            fail "$fs: the writer was gone after cut $cut (status $status)"
        fi
    done
    local rc=0
    wait "$driver_pid" || rc=$?
    driver_pid=""
    [ $rc = 0 ] || { cat "$work/driver.err" >&2; fail "$fs: the writer ended with $rc"; }
    unmount "$mnt"
    detach "$dev"
    rm -f "$image"
    local by=""
    for k in "${kinds[@]}"; do
        [ -n "${cuts_of[$k]:-}" ] && by+="${by:+, }${bad_of[$k]:-0} of ${cuts_of[$k]} ${kind_text[$k]}"
    done
    summary+=("$fs: $total cuts, $bad broke the rule ($by; $inconsistent with an inconsistent file system); largest loss of a store $worst, $lost_all records lost in all, $newest cuts lost a record")
    [ $bad = 0 ] || failed=1
}

for fs in $filesystems; do
    if [ "$fs" = xfs ] && { ! command -v mkfs.xfs >/dev/null || ! command -v xfs_repair >/dev/null; }; then
        summary+=("xfs: skipped, xfsprogs is not installed")
        continue
    fi
    run "$fs"
done
for line in "${summary[@]}"; do note "$line"; done
[ $failed = 0 ] || fail "a cut lost more than the last two refreshes of a store, or left something torn or twice (seed $seed)"
