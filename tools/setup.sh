#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing) and builds it.
#   tools/setup.sh run    build, then back-test the EMA-cross example on the synthetic bars
#   tools/setup.sh test   build (plain and with sanitizers) and run the whole test suite, then
#                         the official MCP client test (npm packages from tests/mcp/client)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}

packages=(g++ cmake ninja-build pkg-config liblua5.4-dev nlohmann-json3-dev libssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev)
if [ "$mode" = test ]; then packages+=(nodejs npm); fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from outside Debian's archive; a working node and npm are enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
    missing=($(printf '%s\n' "${missing[@]}" | grep -vx -e nodejs -e npm || true))
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

jobs=$(nproc)
build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    # Build output goes to standard error: standard output carries the run's report.
    cmake --build "$dir" -j "$jobs" >&2
}

case "$mode" in
    run)
        build build -DQUILLMAR_TESTS=OFF -DQUILLMAR_BENCH=OFF
        ./build/backtest/quillmar-backtest run examples/ema_cross.lua
        ;;
    test)
        build build
        ctest --test-dir build --output-on-failure -j "$jobs"
        build build-sanitize -DQUILLMAR_SANITIZE=ON -DQUILLMAR_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
        # The official MCP client (its npm packages as locked) against the plain build's bridge.
        npm ci --prefix tests/mcp/client --no-audit --no-fund
        (cd tests/mcp/client && node --test client.test.mjs)
        ;;
    *)
        echo "usage: tools/setup.sh run|test" >&2
        exit 2
        ;;
esac
