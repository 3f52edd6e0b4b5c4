#!/usr/bin/env bash
# Compares two builds of quillmar-backtest byte for byte: `check` of every example and strategy
# fixture, and `run` of every example at each bar count, standard output and exit code alike.
#   tools/compare_builds.sh OLD_PROGRAM NEW_PROGRAM [BAR_COUNT ...]   (default 500 3000 100000)
# Prints one line per difference and exits 1 when there is one.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: tools/compare_builds.sh OLD_PROGRAM NEW_PROGRAM [BAR_COUNT ...]" >&2; exit 2; }
old=$(realpath "$1"); new=$(realpath "$2"); shift 2
counts=("$@"); [ ${#counts[@]} -gt 0 ] || counts=(500 3000 100000)
cd "$(dirname "$0")/.."
scratch=$(mktemp -d); trap 'rm -rf "$scratch"' EXIT

differ=0
compare() {  # compare LABEL DIR ARGS...: runs both programs in DIR with ARGS
    local label=$1 dir=$2; shift 2
    local a=0 b=0
    (cd "$dir" && "$old" "$@" >"$scratch/old" 2>/dev/null) || a=$?
    (cd "$dir" && "$new" "$@" >"$scratch/new" 2>/dev/null) || b=$?
    if [ "$a" != "$b" ] || ! cmp -s "$scratch/old" "$scratch/new"; then
        echo "differs: $label (exit $a against $b)"
        differ=1
    fi
}

for strategy in examples/*.lua; do
    compare "check $strategy" . check "$strategy"
    for n in "${counts[@]}"; do compare "run $strategy $n" . run "$strategy" "$n"; done
done
for strategy in tests/scripts/hostile/*.lua tests/scripts/determinism/*.lua; do
    compare "check $strategy" "$(dirname "$strategy")" check "$(basename "$strategy")"
    compare "run $strategy 60" "$(dirname "$strategy")" run "$(basename "$strategy")" 60
done
[ $differ = 0 ] && echo "identical"
exit $differ
