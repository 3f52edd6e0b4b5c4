#!/usr/bin/env bash
# tools/check_layers.sh on small trees: each way of writing an include that runs up the layers is
# reported, and a tree whose includes all run down passes.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/tools/check_layers.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A fresh git tree holding the headers the cases include, then the files given as path/text pairs.
tree() {
    local root=$scratch/$1
    shift
    mkdir -p "$root"
    git -C "$root" init -q
    local header
    for header in common/base.h market/bars.h backtest/cli/command.h backtest/engine/engine.h \
        tests/backtest/cli/fixture.h; do
        mkdir -p "$root/${header%/*}"
        printf '#pragma once\n' >"$root/$header"
    done
    while [ $# -gt 0 ]; do
        mkdir -p "$(dirname "$root/$1")"
        printf '%s\n' "$2" >"$root/$1"
        shift 2
    done
    printf '%s' "$root"
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Each case: a name, the file that breaks the rule, its text, and the include as reported.
upward=(
    "angle brackets" common/angle.cpp '#include <backtest/cli/command.h>' backtest/cli/command.h
    "relative path" backtest/engine/relative.cpp '#include "../cli/command.h"' backtest/cli/command.h
    "relative path from a test" tests/common/relative_test.cpp
    '#include "../../backtest/cli/command.h"' backtest/cli/command.h
    "indented" common/indented.cpp '  #include "backtest/cli/command.h"' backtest/cli/command.h
    "blank after #" common/spaced.cpp '#  include "market/bars.h"' market/bars.h
    "tab before #" market/tabbed.cpp $'\t#\tinclude <backtest/engine/engine.h>' backtest/engine/engine.h
    ".hpp header" common/header.hpp '#include "backtest/cli/command.h"' backtest/cli/command.h
)
for ((i = 0; i < ${#upward[@]}; i += 4)); do
    name=${upward[i]} file=${upward[i + 1]} text=${upward[i + 2]} included=${upward[i + 3]}
    root=$(tree "case$i" "$file" "$text")
    if out=$(bash "$check" "$root"); then
        fail "$name: passed"
    elif [[ $out != "$file: includes $included ("* ]]; then
        fail "$name: reported '$out'"
    fi
done

# Downward, sideways within a layer, a sibling found beside the file, system headers, and a test's
# own support files.
root=$(tree clean \
    common/clean.cpp $'#include <string>\n#include "base.h"\n  #  include "common/base.h"' \
    backtest/engine/clean.cpp $'#include "../engine/engine.h"\n#include <market/bars.h>\n#include "engine.h"' \
    backtest/cli/clean.hpp $'#include "command.h"\n#include "../../common/base.h"' \
    tests/backtest/cli/clean_test.cpp $'#include "fixture.h"\n#include "tests/backtest/cli/fixture.h"\n#include <gtest/gtest.h>')
if ! out=$(bash "$check" "$root"); then fail "clean tree: reported '$out'"; fi

[ $failures = 0 ] && echo "every form is caught; the clean tree passes"
exit $((failures > 0))
