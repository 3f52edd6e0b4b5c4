// HookEngine: a Lua state that holds one compiled strategy chunk and calls its functions by name
// in a fresh global scope each time, under an operation count and a wall-time budget.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <lua.hpp>

namespace quillmar {

struct HookEngineLimits {
    std::uint64_t max_operations = 800000;
    std::uint64_t callback_budget_ms = 250;
};

class HookEngine {
public:
    // Builds the state and compiles `source` (chunk name "=strategy"); the error is Lua's text
    // for the syntax error.
    static std::expected<std::unique_ptr<HookEngine>, std::string> create(std::string_view source,
                                                                          HookEngineLimits limits);
    ~HookEngine();
    HookEngine(const HookEngine&) = delete;
    HookEngine& operator=(const HookEngine&) = delete;

    lua_State* state() { return L_; }

    // Runs `fn` under protection; the error text when it raised.
    std::expected<void, std::string> run_protected(lua_CFunction fn, void* data);

    // The parameter count of the global function `name` the chunk defines (vararg functions have
    // their fixed count), or nothing when there is none.
    std::optional<int> function_parameter_count(const char* name);

    // Calls the global function `name` with the value held in registry slot `argument_ref` as its
    // only argument: top-level statements first, in a fresh scope, with a fresh operation count
    // and the wall-time guard started now.
    std::expected<void, std::string> call(const char* name, int argument_ref);

private:
    HookEngine() = default;
    static void count_hook(lua_State* L, lua_Debug* ar);

    lua_State* L_ = nullptr;
    HookEngineLimits limits_;
    int chunk_ref_ = LUA_NOREF;
    std::uint64_t operations_ = 0;
    bool guard_active_ = false;
    std::chrono::steady_clock::time_point call_start_;
};

}  // namespace quillmar
