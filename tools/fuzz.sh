#!/usr/bin/env bash
# Builds the coverage-guided fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan) and runs
# them, each from its committed corpus plus the project's own fixtures.
#   tools/fuzz.sh TARGET SECONDS     one target, e.g. tools/fuzz.sh decimal 60
#   tools/fuzz.sh all SECONDS        every target for SECONDS each
#   tools/fuzz.sh list               the targets
# A finding (crash, sanitizer report, time-out, failed check) stops its target, leaves the
# reproducer under build-fuzz/findings/TARGET/ and makes the script exit 1 after the others ran.
# New inputs found along the way stay in build-fuzz/corpus/TARGET; copy the interesting ones to
# fuzz/corpus/TARGET to keep them.
set -euo pipefail
cd "$(dirname "$0")/.."

# Target and the seed folders beside fuzz/corpus/TARGET.
declare -A seeds=(
    [decimal]=""
    [script_host]="examples tests/scripts/hostile tests/scripts/determinism"
    [mcp_line]=""
    [desktop]=""
    [bar_csv]=""
    [report_reader]=""
)
targets=$(printf '%s\n' "${!seeds[@]}" | sort)

if [ "${1:-}" = list ]; then echo "$targets"; exit 0; fi
if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
    echo "usage: tools/fuzz.sh TARGET|all SECONDS   (tools/fuzz.sh list names the targets)" >&2
    exit 2
fi
wanted=$1 seconds=$2
if [ "$wanted" != all ] && [ -z "${seeds[$wanted]+set}" ]; then
    echo "unknown fuzz target '$wanted'; one of: all" $targets >&2
    exit 2
fi

# clang-19 is in Debian 12's own archive (bookworm main); llvm-19 brings the symbolizer that turns
# a finding's stack into file and line.
bash tools/install_packages.sh clang-19 libclang-rt-19-dev llvm-19 cmake ninja-build ccache pkg-config \
    liblua5.4-dev nlohmann-json3-dev libssl-dev libcli11-dev zlib1g-dev
# The library's headers need C++23 concepts that only a recent clang accepts.
source tools/compiler_cache.sh
CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_FUZZ=ON \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DQUILLMAR_TESTS=OFF -DQUILLMAR_BENCH=OFF -DQUILLMAR_SANITIZE=OFF -DQUILLMAR_WERROR=OFF >/dev/null
[ "$wanted" = all ] && build_targets=$(printf '%s_fuzz ' $targets) || build_targets=${wanted}_fuzz
cmake --build build-fuzz -j "$(nproc)" --target $build_targets >&2

failed=0
for target in $targets; do
    [ "$wanted" = all ] || [ "$wanted" = "$target" ] || continue
    corpus=build-fuzz/corpus/$target findings=build-fuzz/findings/$target
    mkdir -p "$corpus" "$findings" "fuzz/corpus/$target"
    echo "== $target: ${seconds} s" >&2
    # Standard output is closed: strategies may print. Each input has 25 s before it counts as a hang.
    if ! ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-19 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "build-fuzz/fuzz/${target}_fuzz" "$corpus" "fuzz/corpus/$target" ${seeds[$target]} \
        -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -close_fd_mask=1 \
        -print_final_stats=1 -artifact_prefix="$findings/" 2> "build-fuzz/$target.log"; then
        tail -n 40 "build-fuzz/$target.log" >&2
        echo "finding in $target: reproducer in $findings/ (run: build-fuzz/fuzz/${target}_fuzz FILE)" >&2
        failed=1
    else
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)|cov:' \
            "build-fuzz/$target.log" | tail -n 4 >&2
    fi
done
exit $failed
