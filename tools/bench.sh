#!/usr/bin/env bash
# Times a back-test of 100000 synthetic bars: the whole program (wall time, bars per second and
# peak memory, from bench/time_command) and run_backtest alone (bench/engine_bench); then the MCP
# bridge's cost per message (bench/mcp_bridge_bench); then a 1,000,000-bar CSV file: the rate at
# which it is read (bench/bar_file_bench), a whole `backtest` of the EMA-cross example over it,
# and of the indicator strategies of bench/strategies/ (RSI, ATR, BB and MACD plotted, the same
# plots without indicators, the indicators read but not plotted);
# then the report page of 100000 and 1000000 bars (bench/page_bench: page size, read and write
# times) and the whole `report` command on those reports (summary and page: wall time and peak
# memory); then writing a report alone (bench/report_writer_bench: the number form, and an
# indicator-shaped report of 100000 bars pretty, compact and gzip-compressed, and of 1000000 bars
# pretty); last the overfitting statistics and the Monte Carlo resampling alone
# (bench/overfitting_bench).
#   tools/bench.sh [BUILD_DIR]   uses BUILD_DIR as it is configured; by default build-release,
#                                configured as a Release build when it does not exist yet
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-release}
bars=100000

if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target quillmar-backtest time_command engine_bench \
    mcp_bridge_bench bar_file_bench page_bench report_writer_bench overfitting_bench >/dev/null

"$dir/bench/time_command" --repeat 3 --per "$bars" --label "quillmar-backtest run $bars bars" -- \
    "$dir/backtest/quillmar-backtest" run examples/ema_cross.lua "$bars"
"$dir/bench/engine_bench"
"$dir/bench/mcp_bridge_bench"

large_bars=1000000
scratch=$(mktemp -d)
pages=$(mktemp -d)
trap 'rm -rf "$scratch" "$pages"' EXIT
"$dir/bench/bar_file_bench" "$scratch/bars.csv" --bars "$large_bars"
"$dir/bench/time_command" --repeat 3 --per "$large_bars" \
    --label "quillmar-backtest backtest over $large_bars CSV bars" -- \
    "$dir/backtest/quillmar-backtest" backtest examples/ema_cross.lua --bars "$scratch/bars.csv"
for strategy in indicators plots_only indicators_unplotted; do
    "$dir/bench/time_command" --repeat 3 --per "$large_bars" \
        --label "backtest of bench/strategies/$strategy.lua over $large_bars CSV bars" -- \
        "$dir/backtest/quillmar-backtest" backtest "bench/strategies/$strategy.lua" \
        --bars "$scratch/bars.csv"
done

"$dir/bench/page_bench" "$pages"
for n in 100000 1000000; do
    "$dir/bench/time_command" --repeat 1 --label "quillmar-backtest report (summary), $n bars" -- \
        "$dir/backtest/quillmar-backtest" report "$pages/report-$n.json"
    "$dir/bench/time_command" --repeat 1 --label "quillmar-backtest report --html, $n bars" -- \
        "$dir/backtest/quillmar-backtest" report "$pages/report-$n.json" --html "$pages/cli-$n.html"
done

"$dir/bench/report_writer_bench"
"$dir/bench/overfitting_bench"
