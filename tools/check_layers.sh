#!/usr/bin/env bash
# Checks that no include runs up the layers. Each folder may include its own headers and those of
# the folders listed for it; a test folder may include what the folder it mirrors may, plus test
# support files. Prints every include that breaks the rule and exits 1 when there is one.
#   common <- market <- scripts/lua_host <- scripts/strategy <- backtest/spec <- backtest/report
#   <- backtest/metrics <- backtest/engine <- backtest/setup <- backtest/sweep <- backtest/mcp <- backtest/cli;
#   backtest/report <- backtest/view <- backtest/{mcp,cli};  common <- mcp/rpc <- mcp/{desktop,catalogue,docs} <- mcp/cli;
#   common <- common/json <- scripts/strategy and above, mcp/*; mcp/rpc <- backtest/mcp
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
    [common]="common"
    [common/json]="common common/json"
    [market]="common market"
    [scripts/lua_host]="common scripts/lua_host"
    [scripts/strategy]="common common/json market scripts/lua_host scripts/strategy"
    [backtest/spec]="common common/json market scripts/lua_host scripts/strategy backtest/spec"
    [backtest/report]="common common/json market scripts/lua_host scripts/strategy backtest/report"
    [backtest/metrics]="common common/json market scripts/lua_host scripts/strategy backtest/report backtest/metrics"
    [backtest/engine]="common common/json market scripts/lua_host scripts/strategy backtest/spec backtest/report backtest/metrics backtest/engine"
    [backtest/setup]="common common/json market scripts/lua_host scripts/strategy backtest/spec backtest/report backtest/metrics backtest/engine backtest/setup"
    [backtest/sweep]="common common/json market scripts/lua_host scripts/strategy backtest/spec backtest/report backtest/metrics backtest/engine backtest/setup backtest/sweep"
    [backtest/view]="common common/json market scripts/lua_host scripts/strategy backtest/report backtest/view"
    [backtest/mcp]="common common/json market scripts/lua_host scripts/strategy backtest/spec backtest/report backtest/metrics backtest/engine backtest/setup backtest/sweep backtest/view backtest/mcp mcp/rpc"
    [backtest/cli]="common common/json market scripts/lua_host scripts/strategy backtest/spec backtest/report backtest/metrics backtest/engine backtest/setup backtest/sweep backtest/view backtest/mcp backtest/cli"
    [mcp/rpc]="common common/json mcp/rpc"
    [mcp/desktop]="common common/json mcp/rpc mcp/desktop"
    [mcp/catalogue]="common common/json mcp/rpc mcp/catalogue"
    [mcp/docs]="common common/json mcp/rpc mcp/docs"
    [mcp/cli]="common common/json mcp/rpc mcp/desktop mcp/catalogue mcp/docs mcp/cli"
)

# The longest folder of the table that holds `path` (a source or test path without "tests/").
layer_of() {
    local path=$1 best=""
    for folder in "${!allowed[@]}"; do
        if [[ $path == "$folder"/* && ${#folder} -gt ${#best} ]]; then best=$folder; fi
    done
    printf '%s' "$best"
}

bad=0
while IFS= read -r file; do
    subject=${file#tests/}
    layer=$(layer_of "$subject")
    [ -n "$layer" ] || continue
    while IFS= read -r included; do
        [[ $included == tests/* && $file == tests/* ]] && continue
        target=$(layer_of "$included")
        [ -n "$target" ] || continue  # not a project header
        ok=0
        for permitted in ${allowed[$layer]}; do [ "$target" = "$permitted" ] && ok=1; done
        if [ $ok = 0 ]; then
            echo "$file: includes $included ($layer may not use $target)"
            bad=1
        fi
    done < <(grep -hoE '^#include "[^"]+"' "$file" | sed -E 's/#include "([^"]+)"/\1/')
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' | grep -E '^(common|market|scripts|backtest|mcp|tests)/')
exit $bad
