// Runs small scripts in a fresh engine; `emit(value)` hands tostring(value) back to the test.
#pragma once

#include <lua.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/lua_host/script_engine.h"

namespace quillmar::testing_support {

struct ScriptRun {
    std::string error;  // empty when the call succeeded
    std::vector<std::string> emitted;
    std::uint64_t operations = 0;
};

inline int emit(lua_State* L) {
    auto* out = static_cast<std::vector<std::string>*>(lua_touserdata(L, lua_upvalueindex(1)));
    size_t len = 0;
    const char* text = luaL_tolstring(L, 1, &len);
    out->emplace_back(text, len);
    return 0;
}

// Compiles `source` and calls `function` once; a compile error is reported as the error.
inline ScriptRun run_script(std::string_view source, const ScriptLimits& limits = {},
                            const char* function = "main") {
    ScriptRun run;
    auto engine = ScriptEngine::create(limits);
    if (!engine) return {engine.error(), {}, 0};
    (void)(*engine)->register_function("emit", emit, &run.emitted);
    if (auto compiled = (*engine)->compile(source); !compiled) return {compiled.error(), {}, 0};
    auto called = (*engine)->call_function(function);
    if (!called) run.error = called.error();
    run.operations = (*engine)->operations_used();
    return run;
}

}  // namespace quillmar::testing_support
