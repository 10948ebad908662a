# Sourced by the test and benchmark scripts that start programs and wait for them.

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
