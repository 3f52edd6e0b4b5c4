/*
 * Feeds a table of abusive Lua scripts to the script host and compares the error each one ends in,
 * word for word. Every script goes through run_script, which builds a new engine, compiles the
 * source, calls main once and hands back the error text. The cases press on separate limits:
 * operations, call depth, coroutine nesting, string length and array length. Others misuse
 * metamethods, callbacks or library arguments, and a few heavy but legal scripts must finish
 * without an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/scripts/lua_host/script_fixture.h"

namespace quillmar {
namespace {

using testing_support::run_script;

// Scripts written to crash, hang or exhaust the host. Each must end in its own error (or run
// to completion), never take the process down.
struct HostileCase {
    const char* name;
    // Passed on as a NUL-terminated string, so a zero byte has to be written as a Lua escape
    // ('\\0' here) for Lua to decode; a real one would cut the script short.
    const char* source;
    // An empty string means the script must run to completion. The "strategy:N:" prefix gives the
    // Lua line, which is 1 for the sources written without a newline.
    const char* error;  // the whole expected message
};

TEST(HostileScripts, EndInAnErrorAndLeaveTheProcessStanding) {
    const HostileCase cases[] = {
        {"nested coroutine.close with pending closers",
         "local function nest(n)\n"
         "  if n == 0 then return end\n"
         "  local co = coroutine.create(function()\n"
         "    local x <close> = setmetatable({}, {__close = function() nest(n - 1) end})\n"
         "    coroutine.yield()\n"
         "  end)\n"
         "  coroutine.resume(co)\n"
         "  coroutine.close(co)\n"
         "end\n"
         "function main() nest(20000) end",
         "strategy:7: coroutine nesting limit exceeded"},
        {"__index that recurses",
         "function main() local t = setmetatable({}, {__index = function(t, k) return t[k] end}) "
         "return t.x end",
         "strategy:1: call depth limit exceeded"},
        {"__len that claims a huge table",
         "function main() table.insert(setmetatable({}, {__len = function() return 1 << 62 end}), "
         "1) end",
         "strategy:1: array length limit exceeded"},
        {"__len that claims a huge sort",
         "function main() table.sort(setmetatable({}, {__len = function() return 1 << 40 end})) "
         "end",
         "strategy:1: array length limit exceeded"},
        {"comparator that errors",
         "function main() table.sort({3, 1, 2}, function() error('no order') end) end",
         "strategy:1: no order"},
        {"__tostring that is not text",
         "function main() print(setmetatable({}, {__tostring = function() return {} end})) end",
         "strategy:1: '__tostring' must return a string"},
        {"byte slice of the whole cap",
         "function main() local s = ('x'):rep(131072) return s:byte(1, -1) end", ""},
        {"unpack of the array cap",
         "function main() local t = {} for i = 1, 99999 do t[i] = i end return #{table.unpack(t)} "
         "end",
         ""},
        {"goto loop", "function main() ::top:: goto top end",
         "strategy:1: operation limit exceeded"},
        {"closing the running coroutine",
         "function main() coroutine.close(coroutine.running()) end",
         "strategy:1: cannot close a running coroutine"},
        {"resuming a dead coroutine",
         "function main() local f = coroutine.wrap(function() end) f() f() end",
         "strategy:1: cannot resume dead coroutine"},
        {"next with a key that is not there", "function main() next({a = 1}, 'b') end", ""},
        {"__pairs that loops",
         "function main() for k in pairs(setmetatable({}, {__pairs = function() while true do end "
         "end})) do end end",
         "strategy:1: operation limit exceeded"},
        {"yield from the main call", "function main() coroutine.yield(1) end",
         "attempt to yield from outside a coroutine"},
        {"error handler that errors",
         "function main() xpcall(error, function() error('again') end) emit('after') end",
         "strategy:1: call depth limit exceeded"},
        {"huge format width", "function main() return string.format('%99999d', 1) end",
         "strategy:1: invalid conversion specification: '%99999d'"},
        {"utf8 out of range", "function main() return utf8.char(0x7FFFFFFF, -1) end",
         "strategy:1: bad argument #2 to 'char' (value out of range)"},
        {"too many captures", "function main() return (('a'):rep(1000)):match(('(a)'):rep(33)) end",
         "strategy:1: too many captures"},
        {"gsub replacement that errors",
         "function main() return ('abc'):gsub('%w', function() error('stop') end) end",
         "strategy:1: stop"},
        {"string metatable arithmetic", "function main() return ('10' + 5) .. ('3' * '4') end", ""},
        {"deep table nesting", "function main() local t = {} for i = 1, 100000 do t = {t} end end",
         ""},
        {"%q quadrupling past the cap",
         "function main() return string.format('%q', ('\\0'):rep(100000)) end",
         "strategy:1: string length limit exceeded"},
        {"utf8.char of many wide code points",
         "function main() local t = {} for i = 1, 40000 do t[i] = 0x10FFFF end return "
         "utf8.char(table.unpack(t)) end",
         "strategy:1: string length limit exceeded"},
        {"empty pattern over the whole cap",
         "function main() return (('a'):rep(131072)):gsub('', 'x') end",
         "strategy:1: string length limit exceeded"},
        {"__lt that loops inside sort",
         "function main() local t = setmetatable({}, {__lt = function() while true do end end}) "
         "table.sort({t, t, t}) end",
         "strategy:1: operation limit exceeded"},
        {"upper of the cap, repeatedly",
         "function main() local s = ('x'):rep(131072) for i = 1, 1000 do s:upper() end end",
         "strategy:1: operation limit exceeded"},
        {"many coroutines", "function main() for i = 1, 100000 do coroutine.create(print) end end",
         "strategy:1: operation limit exceeded"},
    };
    // Each script gets its own engine, so operations spent by one case don't count against the
    // next. A mismatch is reported under the case's name and the loop goes on, but a crash or a
    // hang would stop the whole test program, not just its case.
    for (const auto& c : cases) EXPECT_EQ(run_script(c.source).error, c.error) << c.name;
}

}  // namespace
}  // namespace quillmar
