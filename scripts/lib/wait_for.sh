# Sourced by the test and benchmark scripts that start programs and wait for them.
#
# A script waits for what a program announces once it is ready (a window, a
# property on the root window, a name on the bus, a socket file), never for a
# time that seemed long enough. The bound of such a wait is only there for a
# hang: the programs take well under a second here, and a machine running eight
# builds at once stretches that many times over, so a bound near their own time
# would fail on speed alone. TAMBREL_HANG_SECONDS sets it (120 s by default).
hang_seconds=${TAMBREL_HANG_SECONDS:-120}

# wait_for SECONDS COMMAND...: runs the command every 0.2 s until it succeeds (0) or the
# seconds run out (1). Its output is thrown away.
wait_for() {
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# wait_until COMMAND...: wait_for with the hang bound.
wait_until() { wait_for "$hang_seconds" "$@"; }

# wait_while_alive PID COMMAND...: wait_until, but gives up at once (1) when the process
# that was to announce the condition has ended.
wait_while_alive() {
    local pid=$1; shift
    local deadline=$((SECONDS + hang_seconds))
    until "$@" >/dev/null 2>&1; do
        kill -0 "$pid" 2>/dev/null || return 1
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# wait_for_display FILE PID: the display number an X server started with `-displayfd`
# wrote to FILE once it listens; fails when the server ended or hung first.
wait_for_display() {
    wait_while_alive "$2" test -s "$1" || return 1
    head -n1 "$1"
}

# stop_processes PID...: asks each process to end (TERM), gives each up to 5 s, then
# kills what is left and reaps it.
stop_processes() {
    local p
    for p in "$@"; do kill "$p" 2>/dev/null || true; done
    for p in "$@"; do
        for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
}

# remove_work_folder DIR: removes an end-to-end run's folder, or keeps it with every
# log when TAMBREL_E2E_KEEP is set, for a look after a failure. A service of the
# ended session may still be writing its last file there: a second try, and a
# folder left in /tmp never fails the test.
remove_work_folder() {
    if [ -n "${TAMBREL_E2E_KEEP:-}" ]; then
        echo "-- keeping $1"
    elif ! rm -rf "$1" 2>/dev/null; then
        sleep 1
        rm -rf "$1" || true
    fi
}
