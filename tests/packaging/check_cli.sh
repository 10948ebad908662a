#!/usr/bin/env bash
# check_cli.sh <tambrel binary> <version> <application id>
# --help, -h, --version and -v answer and end with status 0, and an unknown option
# ends with the usage and another status, all without a display and in an empty home:
# nothing is created there, in the runtime folder or beside them.
set -euo pipefail
app=$1
version=$2
app_id=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime"

fail() { echo "FAIL: $*" >&2; exit 1; }

# run <args...>: the program as a user's shell starts it outside a session.
run() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
        ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
        "$app" "$@" >"$work/out" 2>"$work/err" && status=0 || status=$?
}

for option in --help -h; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option ended with $status: $(cat "$work/err")"
    grep -q '^Usage: ' "$work/out" || fail "$option printed no usage: $(cat "$work/out")"
    grep -q -- '--version' "$work/out" || fail "$option does not name --version"
    if grep -q -- '-platform' "$work/out"; then fail "$option lists Qt's own options"; fi
done
# The help names the desktop entry to copy for autostart: the id the program itself knows.
grep -qF "$app_id.desktop" "$work/out" || fail "--help names no $app_id.desktop"

for option in --version -v; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option ended with $status: $(cat "$work/err")"
    [ "$(cat "$work/out")" = "Tambrel $version" ] || fail "$option printed: $(cat "$work/out")"
done

for option in --no-such-option -x --help=yes; do
    run "$option"
    [ "$status" -eq 2 ] || fail "$option ended with $status"
    name=$(sed 's/^-*//; s/=.*//' <<<"$option")
    grep -qE -- "'-*$name'" "$work/err" || fail "$option is not named: $(cat "$work/err")"
    grep -q '^Usage: ' "$work/err" || fail "$option printed no usage: $(cat "$work/err")"
    if [ -s "$work/out" ]; then fail "$option printed on stdout"; fi
done

# The program takes no file or other argument: one is refused in the same way, also
# after an option that answers by itself, a Qt option's value or "--"; it never
# reaches a running instance.
while IFS='|' read -r words argument; do
    read -r -a args <<<"$words"
    run "${args[@]}"
    [ "$status" -eq 2 ] || fail "'$words' ended with $status: $(cat "$work/err")"
    grep -qF -- "'$argument'" "$work/err" || fail "'$words' does not name $argument: $(cat "$work/err")"
    grep -q '^Usage: ' "$work/err" || fail "'$words' printed no usage: $(cat "$work/err")"
    if [ -s "$work/out" ]; then fail "'$words' printed on stdout"; fi
done <<'TABLE'
some-file.txt|some-file.txt
--version some-file.txt|some-file.txt
-style fusion some-file.txt|some-file.txt
-- --help|--help
a b|a
TABLE

# A Qt option missing its value is an error too, and Qt's options pass on to the GUI
# start, which (with no display) says that a session is needed.
run -platform
[ "$status" -ne 0 ] || fail "-platform without a value ended with status 0"
run -style fusion
[ "$status" -eq 1 ] || fail "-style fusion ended with $status"
grep -q 'needs a graphical session' "$work/err" || fail "-style fusion: $(cat "$work/err")"

created=$(find "$work/home" "$work/runtime" -mindepth 1)
[ -z "$created" ] || fail "created: $created"
echo "command line: ok"
