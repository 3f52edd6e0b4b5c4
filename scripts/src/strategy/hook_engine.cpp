/*
 * Compiles a strategy once, keeps the chunk in the Lua registry and runs it again for each request
 * with a new table as its globals. Looking up a function and calling it share one C function run
 * under protection, so Lua errors come back as strings. Each request resets the counters that the
 * count hook checks while the script runs.
 */
#include "scripts/src/strategy/hook_engine.h"

#include <cstdlib>

namespace quillmar {

namespace {

// Limits are tested once per 1000 VM instructions. With a maximum of 800000, the 800th firing
// still passes and the 801st raises.
constexpr std::uint64_t kHookPeriod = 1000;

struct CallRequest {
    int chunk_ref;
    const char* name;
    int argument_ref;  // LUA_NOREF: look the function up only
    std::optional<int>* parameter_count;
};

// Fresh scope over the globals, chunk, then the named function.
int call_in_fresh_scope(lua_State* L) {
    auto* request = static_cast<CallRequest*>(lua_touserdata(L, 1));
    // Reads of missing names fall through to the real globals, while plain global assignments land
    // in this table and are dropped with it.
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushglobaltable(L);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    const int scope = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, request->chunk_ref);
    lua_pushvalue(L, scope);
    // The first upvalue of a loaded chunk is `_ENV`, so this swaps in the new globals. It must
    // precede the call.
    lua_setupvalue(L, -2, 1);
    lua_call(L, 0, 0);
    lua_getfield(L, scope, request->name);
    if (request->argument_ref == LUA_NOREF) {
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            lua_Debug info;
            // The `>` option pops the function it inspects, so it is given a copy.
            lua_pushvalue(L, -1);
            lua_getinfo(L, ">u", &info);
            *request->parameter_count = info.nparams;
        }
        return 0;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, request->argument_ref);
    lua_call(L, 1, 0);
    return 0;
}

void* limited_alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

std::string error_text(lua_State* L) {
    // The text is copied before the pop, after which Lua may free the original.
    std::string text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(error object is not a string)";
    lua_pop(L, 1);
    return text;
}

}  // namespace

std::expected<std::unique_ptr<HookEngine>, std::string> HookEngine::create(std::string_view source,
                                                                           HookEngineLimits limits) {
    std::unique_ptr<HookEngine> engine(new HookEngine());
    engine->limits_ = limits;
    engine->L_ = lua_newstate(limited_alloc, nullptr);
    lua_State* L = engine->L_;
    luaL_openlibs(L);
    *static_cast<HookEngine**>(lua_getextraspace(L)) = engine.get();
    // Mode "t" accepts source text only and refuses precompiled chunks.
    if (luaL_loadbufferx(L, source.data(), source.size(), "=strategy", "t") != LUA_OK) {
        return std::unexpected(error_text(L));
    }
    engine->chunk_ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_sethook(L, count_hook, LUA_MASKCOUNT, static_cast<int>(kHookPeriod));
    return engine;
}

HookEngine::~HookEngine() {
    if (L_) lua_close(L_);
}

void HookEngine::count_hook(lua_State* L, lua_Debug*) {
    // New coroutines start with a copy of the main thread's extra space, so the engine is found
    // from them too.
    HookEngine& engine = **static_cast<HookEngine**>(lua_getextraspace(L));
    engine.operations_ += kHookPeriod;
    if (engine.operations_ > engine.limits_.max_operations) {
        luaL_error(L, "strategy operation limit exceeded");
    }
    if (engine.guard_active_) {
        const auto elapsed = std::chrono::steady_clock::now() - engine.call_start_;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        if (static_cast<std::uint64_t>(ms) > engine.limits_.callback_budget_ms) {
            luaL_error(L, "strategy wall-time budget exceeded");
        }
    }
}

std::expected<void, std::string> HookEngine::run_protected(lua_CFunction fn, void* data) {
    lua_pushcfunction(L_, fn);
    lua_pushlightuserdata(L_, data);
    if (lua_pcall(L_, 1, 0, 0) != LUA_OK) return std::unexpected(error_text(L_));
    return {};
}

std::optional<int> HookEngine::function_parameter_count(const char* name) {
    std::optional<int> count;
    CallRequest request{chunk_ref_, name, LUA_NOREF, &count};
    operations_ = 0;
    // A lookup is bound by the operation count alone.
    guard_active_ = false;
    // A chunk whose top level fails is taken to define the hook: calling it then fails.
    if (!run_protected(call_in_fresh_scope, &request)) return 0;
    return count;
}

std::expected<void, std::string> HookEngine::call(const char* name, int argument_ref) {
    CallRequest request{chunk_ref_, name, argument_ref, nullptr};
    operations_ = 0;
    guard_active_ = true;
    call_start_ = std::chrono::steady_clock::now();
    auto result = run_protected(call_in_fresh_scope, &request);
    // Cleared on failure too, since errors come back as a result here.
    guard_active_ = false;
    return result;
}

}  // namespace quillmar
