/*
 * Checks what a strategy script can see and change, what survives from one call to the next, and
 * how errors and host objects look from Lua and from C++. Tests that need one call use run_script;
 * those that call a script repeatedly, register a host type or scan hooks build an engine
 * themselves, registering functions and types before they compile and call. Results come back
 * through `emit`, which appends to a vector whose address it was registered with, so that vector
 * must stay alive for as long as scripts run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/scripts/lua_host/script_fixture.h"

namespace quillmar {
namespace {

using testing_support::run_script;

TEST(Sandbox, OffersOnlyTheSafeLibrary) {
    auto run = run_script(R"lua(
function main()
  for _, name in ipairs({"io", "os", "debug", "package", "load", "loadfile", "dofile",
                         "collectgarbage", "warn", "loadstring", "module"}) do
    emit(name .. "=" .. type(_ENV[name]))
  end
  for _, name in ipairs({"dump", "pack", "unpack", "packsize"}) do
    emit("string." .. name .. "=" .. type(string[name]))
  end
  emit(type(string.format) .. type(table.sort) .. type(math.floor) .. type(utf8.char) ..
       type(coroutine.wrap) .. type(require))
end)lua");
    EXPECT_EQ(run.error, "");
    // One entry per emit, in script order: eleven globals, four string functions, then a single
    // line that joins the types of six functions which must exist.
    std::vector<std::string> expected = {"io=nil",
                                         "os=nil",
                                         "debug=nil",
                                         "package=nil",
                                         "load=nil",
                                         "loadfile=nil",
                                         "dofile=nil",
                                         "collectgarbage=nil",
                                         "warn=nil",
                                         "loadstring=nil",
                                         "module=nil",
                                         "string.dump=nil",
                                         "string.pack=nil",
                                         "string.unpack=nil",
                                         "string.packsize=nil",
                                         "functionfunctionfunctionfunctionfunctionfunction"};
    EXPECT_EQ(run.emitted, expected);
}

TEST(Sandbox, LibraryAndMetatablesAreReadOnly) {
    struct Case {
        const char* source;
        const char* error;
    };
    // The metatable of strings shows up as a boolean, so the attempt to reach string.rep through
    // it fails on the index, before any write. For require, a name with a slash is refused for its
    // characters, while 'no_such_module' is well formed and fails only because there is no such
    // file.
    const Case cases[] = {
        {"function main() string.rep = nil end", "strategy:1: attempt to modify a read-only table"},
        {"function main() rawset(math, 'pi', 3) end",
         "strategy:1: attempt to modify a read-only table"},
        {"function main() setmetatable(table, {}) end",
         "strategy:1: cannot change a protected metatable"},
        {"function main() getmetatable('').__index.rep = nil end",
         "strategy:1: attempt to index a boolean value"},
        {"function main() setmetatable(_ENV, {}) end",
         "strategy:1: cannot change a protected metatable"},
        {"function main() setmetatable({}, {__gc = print}) end",
         "strategy:1: __gc metamethods are not allowed in strategies"},
        {"function main() return string.format('%p', {}) end",
         "strategy:1: invalid conversion '%p' to 'format'"},
        {"function main() require('../secret') end",
         "strategy:1: module name '../secret' is not allowed (letters, digits, '_', '-' and '.')"},
        {"function main() require('/etc/passwd') end",
         "strategy:1: module name '/etc/passwd' is not allowed (letters, digits, '_', '-' and "
         "'.')"},
        {"function main() require('no_such_module') end",
         "strategy:1: module 'no_such_module' not found: no file 'no_such_module.lua'"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_script(c.source).error, c.error) << c.source;
}

TEST(Sandbox, EveryCallStartsFromAFreshScope) {
    auto engine = ScriptEngine::create({}).value();
    std::vector<std::string> seen;
    ASSERT_TRUE(engine->register_function("emit", testing_support::emit, &seen).has_value());
    // The top level counts in a global as well as main does. Were globals kept between calls, the
    // second call would emit 2 for both counters; a fresh scope gives 1 each time. The pcall
    // swallows the refused write to string.upper, and the type emitted after it shows the function
    // is still there.
    ASSERT_TRUE(
        engine
            ->compile("counter = (counter or 0) + 1\n"
                      "function main() emit(counter) seen = (seen or 0) + 1 emit(seen)\n"
                      "  pcall(function() string.upper = nil end) emit(type(string.upper)) end")
            .has_value());
    ASSERT_TRUE(engine->call_function("main").has_value());
    ASSERT_TRUE(engine->call_function("main").has_value());
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "1", "function", "1", "1", "function"}));
}

TEST(Sandbox, WhatAScriptObservesIsDeterministic) {
    // Covers what usually varies between runs of stock Lua: the order of pairs and next, addresses
    // in tostring and %p-like output, and random numbers, even after math.randomseed() without a
    // seed. The sort input is scrambled but repeatable: i = 1 gives 112, i = 2 gives 13, and the
    // 200 values are all different because 211 is prime and doesn't divide 7919.
    const char* source = R"lua(
function main()
  local t = {zeta = 1, alpha = 2, [3] = "c", [1] = "a", [2.5] = "x", [true] = "t", beta = 3}
  local order = {}
  for k in pairs(t) do order[#order + 1] = tostring(k) end
  emit(table.concat(order, " "))
  local k, walked = next(t), {}
  while k ~= nil do walked[#walked + 1] = tostring(k) k = next(t, k) end
  emit(table.concat(walked, " "))
  emit(tostring({}) .. " " .. tostring(print) .. " " .. tostring(coroutine.create(print)))
  emit(string.format("%s|%s|%5.2f|%d", {}, nil, 2.5, 7))
  emit(math.random(1, 1000000) .. " " .. math.random(1, 1000000))
  math.randomseed()
  emit(math.random(1, 1000000))
  local s = {}
  for i = 1, 200 do s[i] = (i * 7919) % 211 end
  table.sort(s)
  local ok = true
  for i = 2, #s do ok = ok and s[i - 1] <= s[i] end
  emit(tostring(ok))
end)lua";
    auto first = run_script(source);
    auto second = run_script(source);
    EXPECT_EQ(first.error, "");
    // The random numbers, entries 4 and 5, are checked only here, by comparing two separate
    // engines; their actual values are left open.
    EXPECT_EQ(first.emitted, second.emitted);
    // Stops the test on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(first.emitted.size(), 7u);
    // Keys are grouped by type, with booleans first, then integers and floats together by value
    // (1, 2.5, 3), then strings in alphabetical order.
    EXPECT_EQ(first.emitted[0], "true 1 2.5 3 alpha beta zeta");
    EXPECT_EQ(first.emitted[1], first.emitted[0]);
    EXPECT_EQ(first.emitted[2], "table function thread");
    EXPECT_EQ(first.emitted[3], "table|nil| 2.50|7");
    EXPECT_EQ(first.emitted[6], "true");
}

TEST(Sandbox, ObjectKeysAreVisitedByTypeThenInTheOrderTheyWereMade) {
    auto run = run_script(R"lua(
function main()
  local a, b, c = {}, {}, {}
  local f = function() end
  local g = function() end
  local co = coroutine.create(print)
  local names = {[a] = "a", [b] = "b", [c] = "c", [f] = "f", [g] = "g", [co] = "co",
                 [print] = "print", [string.rep] = "rep", [ipairs({})] = "inext", x = "x", [1] = "1"}
  -- Insertion in another order, and a key made after the table, change nothing.
  local later = {}
  names[later] = "later"
  local order = {}
  for _, name in pairs(names) do order[#order + 1] = name end
  emit(table.concat(order, " "))
  local k, walked = next(names), {}
  while k ~= nil do walked[#walked + 1] = names[k] k = next(names, k) end
  emit(table.concat(walked, " "))
end)lua");
    EXPECT_EQ(run.error, "");
    ASSERT_EQ(run.emitted.size(), 2u);
    // Numbers and strings come first, then tables, functions and threads. Within the last three,
    // age decides: `later` follows a, b and c though it was added after the table was built, and
    // the library functions, including the iterator that ipairs returns, precede f and g because
    // they existed before the script ran.
    EXPECT_EQ(run.emitted[0], "1 x a b c later print inext rep f g co");
    EXPECT_EQ(run.emitted[1], run.emitted[0]);
}

TEST(Sandbox, PatternFunctionsKeepLuasBehaviour) {
    auto run = run_script(R"lua(
function main()
  emit(select(1, ("hello world"):gsub("o", "0")))
  emit(select(2, ("hello world"):gsub("o", "0")))
  emit(("key = value"):match("^(%w+)%s*=%s*(%w+)$"))
  emit(table.concat({("a1b2c3"):find("%d")}, ","))
  emit(table.concat({("a.b"):find(".", 1, true)}, ","))
  local words = {}
  for w in ("one two  three"):gmatch("%a+") do words[#words + 1] = w end
  emit(table.concat(words, "|"))
  emit((("THE (quick) fox"):gsub("%((%w+)%)", "<%1>")))
  emit((("abc"):gsub("%w", {a = "1", b = false})))
  emit((("f(a(b)c)d"):match("%b()")))
  emit((("THE end"):gsub("%f[%w]%w+", function(w) return w:lower() end)))
  emit(tostring(("x"):find("y")))
  emit(select(2, pcall(string.find, "x", "[a")))
end)lua");
    EXPECT_EQ(run.error, "");
    // `emit` takes only its first argument, so the two captures of the key = value match leave
    // just "key". In the table replacement, false for b keeps the matched letter, and c has no
    // entry and stays too, hence "1bc". The last message has no position because pcall calls
    // string.find directly, with no Lua line in between.
    std::vector<std::string> expected = {
        "hell0 w0rld",     "2",   "key",     "2,2",     "2,2", "one|two|three",
        "THE <quick> fox", "1bc", "(a(b)c)", "the end", "nil", "malformed pattern (missing ']')"};
    EXPECT_EQ(run.emitted, expected);
}

TEST(Sandbox, ProtectedCallsAndCoroutinesStillWork) {
    auto run = run_script(R"lua(
function main()
  local ok, err = pcall(error, {code = 7})
  emit(tostring(ok) .. " " .. err.code)
  emit(select(2, xpcall(function() error("boom") end, function(m) return "handled: " .. m end)))
  local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)
  emit(gen() + gen() + gen())
  local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
  local _, first = coroutine.resume(co, 1)
  local _, second = coroutine.resume(co, 10)
  emit(first .. " " .. second .. " " .. coroutine.status(co))
  local co2 = coroutine.create(function() pcall(function() coroutine.yield(5) end) return 6 end)
  emit(select(2, coroutine.resume(co2)) .. " " .. select(2, coroutine.resume(co2)))
end)lua");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.emitted, (std::vector<std::string>{"false 7", "handled: strategy:5: boom", "6",
                                                     "2 20 dead", "5 6"}));
}

TEST(Sandbox, ErrorValuesThatAreNotTextAreDescribed) {
    struct Case {
        const char* source;
        const char* error;
    };
    // A table is described by its type alone: its __tostring is not run, or the looping one would
    // end in a different message. Numbers become plain text without a position. The expected text
    // for '\\255bad' is split into two literals because a C++ hex escape takes in every hex digit
    // that follows, and b, a and d are hex digits. The last two cases fail in compile, whose error
    // run_script reports in the same field.
    const Case cases[] = {
        {"function main() error({}) end", "(error object is a table value)"},
        {"function main() error(setmetatable({}, {__tostring = function() while true do end end})) "
         "end",
         "(error object is a table value)"},
        {"function main() error(nil) end", "(error object is a nil value)"},
        {"function main() error(12) end", "12"},
        {"function main() error(0.5) end", "0.5"},
        {"function main() error(coroutine.create(print)) end", "(error object is a thread value)"},
        {"function main() error('\\255bad') end",
         "strategy:1: \xEF\xBF\xBD"
         "bad"},
        {"function main( end", "strategy:1: <name> or '...' expected near 'end'"},
        {"\x1bLua", "attempt to load a binary chunk (mode is 't')"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_script(c.source).error, c.error) << c.source;
}

// --- Host functions and objects ----------------------------------------------------------------

struct Box {
    int value;
};

// The name is the text scripts meet in tostring and in error messages, while the C++ side
// identifies the type by passing this object or its address.
constexpr HostType kTestType{"StrategyContext"};

// The check has to come before the cast: a script can take the method off the object and call it
// with anything, as `pcall(ctx.get, 'ctx')` does below.
int box_get(lua_State* L) {
    if (!arguments_match(L, {{ArgKind::Host, &kTestType}})) raise_function_not_found(L, "get");
    lua_pushinteger(L, static_cast<Box*>(to_host_object(L, 1, kTestType))->value);
    return 1;
}

// Types match exactly: 2.0 is refused where an integer is wanted, and {1} is refused as a Map
// while {} passes. The third argument is only checked, never read.
int box_add(lua_State* L) {
    if (!arguments_match(L, {{ArgKind::Host, &kTestType}, {ArgKind::Integer}, {ArgKind::Map}}))
        raise_function_not_found(L, "add");
    static_cast<Box*>(to_host_object(L, 1, kTestType))->value +=
        static_cast<int>(lua_tointeger(L, 2));
    return 0;
}

// Leaves through the raised error, so there is no result to push and no return.
int box_fail(lua_State* L) {
    raise_script_error(L, "strategy state limit exceeded");
}

// Supplies the hook's argument: call_function gets this function together with the Box address and
// the script receives the object it pushes. The Box still belongs to the test and must outlive the
// call.
int push_box(lua_State* L, void* user) {
    push_host_object(L, kTestType, user);
    return 1;
}

int push_kept_box(lua_State* L, void* user) {
    push_kept_host_object(L, kTestType, user);
    return 1;
}

// An engine that knows the box type (get, add, fail) and `emit`, with `source` compiled.
std::unique_ptr<ScriptEngine> box_engine(std::vector<std::string>& seen, const char* source) {
    auto engine = ScriptEngine::create({}).value();
    // Static, so the table is still there once this function has returned and the engine lives on
    // with the caller.
    static const HostMethod methods[] = {{"get", box_get}, {"add", box_add}, {"fail", box_fail}};
    // These are EXPECT checks because the ASSERT forms return without a value, which a function
    // returning a pointer can't do.
    EXPECT_TRUE(engine->register_host_type(kTestType, methods, nullptr).has_value());
    EXPECT_TRUE(engine->register_function("emit", testing_support::emit, &seen).has_value());
    EXPECT_TRUE(engine->compile(source).has_value());
    return engine;
}

TEST(Sandbox, HostObjectsTakeColonCallsWithExactTypes) {
    std::vector<std::string> seen;
    auto engine = box_engine(seen,
                             "function on_bar(ctx)\n"
                             "  ctx:add(2, {})\n"
                             "  emit(ctx:get())\n"
                             "  emit(tostring(ctx) .. ' ' .. type(getmetatable(ctx)))\n"
                             "  emit(select(2, pcall(function() ctx:add(2.0, {}) end)))\n"
                             "  emit(select(2, pcall(ctx.add, ctx, 1, {1})))\n"
                             "  emit(select(2, pcall(function() ctx.get = nil end)))\n"
                             "  ctx:fail()\n"
                             "end");
    Box box{40};
    auto called = engine->call_function("on_bar", {push_box, &box});
    // 40 plus the one accepted add of 2. Neither refused add, 2.0 nor 1 with {1}, may change the
    // box.
    EXPECT_EQ(box.value, 42);
    // The third and fourth entries are the same kind of refusal, but the fourth has no "strategy:"
    // position, since pcall calls the method directly and no Lua line is the caller.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "42", "StrategyContext boolean",
                        "strategy:5: function not found: add(StrategyContext, float, table)",
                        "function not found: add(StrategyContext, integer, table)",
                        "strategy:7: attempt to index a StrategyContext value (upvalue 'ctx')"}));
    ASSERT_FALSE(called.has_value());
    EXPECT_EQ(called.error(), "strategy:8: strategy state limit exceeded");
}

// The context a hook receives is made once: each call gets it pointed at that call's object and
// passing the same checks a new object would.
TEST(Sandbox, AKeptHostObjectServesEveryCallAsANewOneWould) {
    std::vector<std::string> seen;
    auto engine = box_engine(seen,
                             "function on_bar(ctx)\n"
                             "  ctx:add(1, {})\n"
                             "  emit(tostring(ctx:get()) .. ' ' .. tostring(ctx))\n"
                             "  emit(select(2, pcall(ctx.get, 'ctx')))\n"
                             "end");
    Box first{1};
    Box second{10};
    // Going first, second, first shows that the object is aimed anew each time: 1 becomes 2, 10
    // becomes 11, then 2 becomes 3. An object still tied to its first Box would have left `second`
    // at 10.
    ASSERT_TRUE(engine->call_function("on_bar", {push_kept_box, &first}).has_value());
    ASSERT_TRUE(engine->call_function("on_bar", {push_kept_box, &second}).has_value());
    ASSERT_TRUE(engine->call_function("on_bar", {push_kept_box, &first}).has_value());
    EXPECT_EQ(first.value, 3);
    EXPECT_EQ(second.value, 11);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"2 StrategyContext", "function not found: get(string)",
                                        "11 StrategyContext", "function not found: get(string)",
                                        "3 StrategyContext", "function not found: get(string)"}));
}

TEST(Sandbox, AHostObjectThrownAsErrorIsDescribed) {
    std::vector<std::string> seen;
    auto engine = box_engine(seen, "function on_bar(ctx) error(ctx) end");
    Box box{1};
    // A thrown object is described by its Lua type, userdata, although tostring on the same object
    // gives StrategyContext.
    EXPECT_EQ(engine->call_function("on_bar", {push_box, &box}).error(),
              "(error object is a userdata value)");
}

TEST(Sandbox, ScanFindsHookFunctionsWithTheirParameterCounts) {
    auto engine = ScriptEngine::create({}).value();
    ASSERT_TRUE(engine
                    ->compile("function manifest(...) end\n"
                              "function on_bar(ctx, extra) end\n"
                              "on_start = function(ctx) end\n"
                              "error('top level fails')\n"
                              "function on_end() end")
                    .has_value());
    HookScan scan = engine->scan_hooks();
    EXPECT_TRUE(scan.manifest.defined);
    EXPECT_EQ(scan.manifest.params, 0);
    EXPECT_TRUE(scan.manifest.vararg);
    EXPECT_EQ(scan.on_bar.params, 2);
    EXPECT_EQ(scan.on_start.params, 1);
    EXPECT_FALSE(scan.on_end.defined);
    EXPECT_EQ(scan.error, "strategy:4: top level fails");
}

// Gives each test a working directory with a module in it and a file just outside it, because
// require is tested against the process's current directory.
class ModuleDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        // The process id keeps test programs that run at the same time out of each other's
        // directories.
        root_ = std::filesystem::temp_directory_path() / ("qm_modules_" + std::to_string(getpid()));
        std::filesystem::create_directories(root_ / "work" / "lib");
        std::ofstream(root_ / "work" / "lib" / "util.lua")
            << "local calls = 0\nlocal M = {}\nfunction M.next_call() calls = calls + 1 return "
               "calls end\n"
               "leaked = 'module global'\nreturn M\n";
        std::ofstream(root_ / "secret.lua") << "return 'outside'\n";
        // A link that lies inside the working directory but leads out of it: its name passes the
        // check on characters, so only a check of where it ends up can refuse it.
        std::filesystem::create_symlink(root_ / "secret.lua", root_ / "work" / "escape.lua");
        std::filesystem::current_path(root_ / "work");
    }
    void TearDown() override {
        // The current directory belongs to the whole process, so it is put back for later tests,
        // and before the removal, so that the process isn't inside the tree being deleted.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path previous_;
    std::filesystem::path root_;
};

TEST_F(ModuleDirectory, RequireLoadsTextModulesThatCarryNothingBetweenCalls) {
    auto engine = ScriptEngine::create({}).value();
    std::vector<std::string> seen;
    ASSERT_TRUE(engine->register_function("emit", testing_support::emit, &seen).has_value());
    // The dot in 'lib.util' stands for a directory, lib/util.lua. Both requires within a call
    // share one module, so its counter gives 1 + 2 = 3.
    ASSERT_TRUE(engine
                    ->compile("local util = require('lib.util')\n"
                              "function main()\n"
                              "  emit(util.next_call() + require('lib.util').next_call())\n"
                              "  emit(tostring(leaked))\n"
                              "end\n"
                              "function escape() require('escape') end")
                    .has_value());
    ASSERT_TRUE(engine->call_function("main").has_value());
    ASSERT_TRUE(engine->call_function("main").has_value());
    // A module kept from the first call would go on counting and give 3 + 4 = 7. The nil shows
    // that a global set inside the module does not reach the script's own globals.
    EXPECT_EQ(seen, (std::vector<std::string>{"3", "nil", "3", "nil"}));
    auto escaped = engine->call_function("escape");
    ASSERT_FALSE(escaped.has_value());
    EXPECT_EQ(escaped.error(), "strategy:6: module 'escape' is outside the working directory");
}

}  // namespace
}  // namespace quillmar
