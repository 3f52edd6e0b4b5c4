#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing) and builds it.
#   tools/setup.sh run    build, then back-test the EMA-cross example on the synthetic bars
#   tools/setup.sh test   build (plain and with sanitizers) and run the whole test suite in both,
#                         the official MCP client test included (npm packages from tests/mcp/client),
#                         then every fuzz target for 30 s (tools/fuzz.sh; clang-19 is installed)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}

packages=(g++ cmake ninja-build ccache pkg-config liblua5.4-dev nlohmann-json3-dev libssl-dev
          libcli11-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev)
# Chromium is the browser the report page's test drives (tests/mcp/client, puppeteer-core).
# GNU parallel, Slurm and munge run the sweep plans of the tests (a single-node Slurm is brought
# up by tools/slurm_single_node.sh when it can be).
if [ "$mode" = test ]; then packages+=(nodejs npm clang-format chromium parallel slurm-wlm munge); fi
bash tools/install_packages.sh "${packages[@]}"

jobs=$(nproc)
source tools/compiler_cache.sh
# Every option is given on every call: a cache left by the other command (tests switched off by
# `run`, say) must never decide what this one builds.
build() {  # build DIR BUILD_TYPE SANITIZE TESTS BENCH WERROR
    local dir=$1
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$2" -DQUILLMAR_SANITIZE="$3" \
          -DQUILLMAR_TESTS="$4" -DQUILLMAR_BENCH="$5" -DQUILLMAR_WERROR="$6" \
          -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
    # Build output goes to standard error: standard output carries the run's report.
    cmake --build "$dir" -j "$jobs" >&2
}
run_tests() {  # run_tests DIR: a build without tests is a failure, not a pass
    ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs"
}

case "$mode" in
    run)
        build build RelWithDebInfo OFF OFF OFF OFF
        ./build/backtest/quillmar-backtest run examples/ema_cross.lua
        ;;
    test)
        # Every C++ file as .clang-format lays it out.
        git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
        # The Node tests' packages, as locked; ctest then runs those tests in both builds.
        npm ci --prefix tests/mcp/client --no-audit --no-fund >&2
        build build RelWithDebInfo OFF ON ON ON
        run_tests build
        build build-sanitize Debug ON ON OFF ON
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_tests build-sanitize
        # A finding fails the test command and leaves its reproducer under build-fuzz/findings.
        bash tools/fuzz.sh all 30
        ;;
    *)
        echo "usage: tools/setup.sh run|test" >&2
        exit 2
        ;;
esac
