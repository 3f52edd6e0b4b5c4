#include "scripts/lua_host/script_engine.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/utf8.h"
#include "scripts/lua_host/engine_state.h"

// Every function taking a lua_State* below may be unwound by a Lua error: none keeps a C++ object
// with a destructor alive across a Lua API call. C++ values are built only in the host-side
// functions that call lua_pcall, whose frames a Lua error never crosses.

namespace quillmar {

using namespace lua_host;

namespace {

int setup_engine(lua_State* L) {
    auto* s = static_cast<EngineState*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    for (int& slot : s->slots) {
        lua_pushboolean(L, 0);  // luaL_ref keeps no slot for nil
        slot = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    calibrate_allocator(L, s);

    build_sandbox(L);

    lua_newtable(L);
    set_slot(L, Slot::Modules);
    lua_newtable(L);  // weak keys: a finished coroutine's entry goes with it
    lua_newtable(L);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    set_slot(L, Slot::ThreadDepth);

    // The raw pointer in EngineState does not keep the thread alive; the registry slot does.
    s->compiler = lua_newthread(L);
    set_slot(L, Slot::Compiler);
    lua_pushliteral(L, "_G");
    set_slot(L, Slot::GlobalsName);
    // A new thread inherits its creator's hook, so clearing it leaves this one without a hook
    // whatever the main thread had.
    lua_sethook(s->compiler, nullptr, 0, 0);
    return 0;
}

// Text of the value that ended a protected call, without running any of its metamethods.
std::string error_text(lua_State* L, const EngineState* s, int status) {
    // Checked first, so a killed call reports the kill message whatever value lies on top of the
    // stack.
    if (s->killed) return s->kill_message;
    switch (lua_type(L, -1)) {
        case LUA_TSTRING: {
            std::size_t len = 0;
            const char* text = lua_tolstring(L, -1, &len);
            return to_valid_utf8(std::string_view(text, len));
        }
        // Formatted by hand because lua_tolstring on a number creates a Lua string, and an
        // allocation error here would be outside any protected call.
        case LUA_TNUMBER: {
            char text[64];
            if (lua_isinteger(L, -1)) {
                std::snprintf(text, sizeof text, "%" PRId64,
                              static_cast<std::int64_t>(lua_tointeger(L, -1)));
            } else {
                std::snprintf(text, sizeof text, "%.14g", static_cast<double>(lua_tonumber(L, -1)));
                // A float must not read as an integer: 3.0 prints as "3" and becomes "3.0", while
                // "1e+20", "inf" and "nan" already contain one of these characters and stay as
                // they are.
                if (std::strpbrk(text, ".eni") == nullptr) std::strcat(text, ".0");
            }
            return text;
        }
        default:
            if (status == LUA_ERRMEM) return "not enough memory";
            return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
    }
}

// Leaves the new scope on top of the stack. Its _G entry is the scope itself, so _G.x and x name
// the same global.
void new_scope(lua_State* L) {
    lua_createtable(L, 0, engine_state(L)->scope_entries);
    push_slot(L, Slot::EnvMeta);
    lua_setmetatable(L, -2);
    push_slot(L, Slot::GlobalsName);
    lua_pushvalue(L, -2);
    lua_rawset(L, -3);  // the scope has no __newindex: the same as setting the field
}

// The index must be absolute, since the loop pushes keys and values above the table. Popping only
// the value leaves the key that lua_next continues from.
int count_entries(lua_State* L, int table) {
    int entries = 0;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        lua_pop(L, 1);
        ++entries;
    }
    return entries;
}

// The raw lookup ignores library functions that the scope would find through its metatable. A C
// function or a missing name leaves info at its defaults, and either branch leaves the stack as it
// was.
void read_function_info(lua_State* L, int scope, const char* name, ScriptFunctionInfo& info) {
    lua_pushstring(L, name);
    lua_rawget(L, scope);
    if (lua_type(L, -1) == LUA_TFUNCTION && !lua_iscfunction(L, -1)) {
        lua_Debug ar;
        lua_getinfo(L, ">u", &ar);  // pops the function
        info.defined = true;
        info.params = ar.nparams;
        info.vararg = ar.isvararg != 0;
    } else {
        lua_pop(L, 1);
    }
}

// Both forms of the name are needed: the size lets the lookup use the exact bytes, and the error
// message needs the terminating zero. The pointers are borrowed until lua_pcall returns.
struct CallRequest {
    const char* name;
    std::size_t name_size;
    CallArguments args;
    HookScan* scan;  // set for a scan: run the chunk only and read the hooks
};

// The body of every script call, run protected: fresh scope, chunk, then the named function.
int run_call(lua_State* L) {
    auto* request = static_cast<CallRequest*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    // Overwrites what an earlier call left in these two slots before any script code runs.
    lua_pushboolean(L, 0);
    set_slot(L, Slot::NextCache);
    lua_pushboolean(L, 0);
    set_slot(L, Slot::ModuleResults);

    new_scope(L);               // 1
    push_slot(L, Slot::Chunk);  // 2
    // Until a compile succeeds the slot still holds the false that setup_engine put there, which
    // fails this test.
    if (lua_type(L, 2) != LUA_TFUNCTION) return luaL_error(L, "no strategy compiled");
    lua_pushvalue(L, 1);
    // The first upvalue of a compiled chunk is its _ENV. The same closure runs in every call, so
    // rebinding it here is what gives each call fresh globals.
    lua_setupvalue(L, 2, 1);
    if (request->scan != nullptr) {
        // A nested protected call lets the hooks defined before a failing statement still be read.
        int status = lua_pcall(L, 0, 0, 0);
        read_function_info(L, 1, "manifest", request->scan->manifest);
        read_function_info(L, 1, "on_bar", request->scan->on_bar);
        read_function_info(L, 1, "on_start", request->scan->on_start);
        read_function_info(L, 1, "on_end", request->scan->on_end);
        // The reads above were balanced, so the chunk's error is still on top and is raised again
        // unchanged.
        if (status != LUA_OK) return lua_error(L);
        // The count includes _G: a chunk that defines only on_bar and on_end stores 3, and later
        // scopes are created with room for 3 entries. A failed scan keeps the previous size.
        engine_state(L)->scope_entries = count_entries(L, 1);
        return 0;
    }
    lua_call(L, 0, 0);
    lua_pushlstring(L, request->name, request->name_size);
    // Raw access again, so a library name such as print counts as undefined unless the script
    // assigned it.
    lua_rawget(L, 1);
    if (lua_type(L, -1) != LUA_TFUNCTION)
        return luaL_error(L, "strategy function '%s' is not defined", request->name);
    // Arguments are pushed after the function because lua_call expects them above it.
    int nargs = request->args.push != nullptr ? request->args.push(L, request->args.user) : 0;
    lua_call(L, nargs, 0);
    return 0;
}

struct SetupCall {
    const char* name;
    lua_CFunction function;
    void* upvalue;
    std::span<const HostMethod> methods;
    const HostType* type;
    std::span<const HostMethod> lazy_methods = {};
};

int do_register_function(lua_State* L) {
    auto* call = static_cast<SetupCall*>(lua_touserdata(L, 1));
    push_slot(L, Slot::Globals);
    lua_pushlightuserdata(L, call->upvalue);
    lua_pushcclosure(L, call->function, 1);
    lua_setfield(L, -2, call->name);
    return 0;
}

// The `__index` of a methods table: a lazy method of its type, cached in the table from then on.
int find_lazy_method(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) return 0;
    const EngineState* s = engine_state(L);
    const void* table = lua_topointer(L, 1);
    const char* name = lua_tostring(L, 2);
    for (int i = 0; i < s->host_type_count; ++i) {
        if (s->host_types[i].methods_table != table) continue;
        for (const HostMethod& method : s->host_types[i].lazy_methods) {
            if (std::strcmp(method.name, name) != 0) continue;
            lua_pushcfunction(L, method.function);
            lua_pushvalue(L, 2);
            lua_pushvalue(L, -2);
            lua_rawset(L, 1);
            return 1;
        }
    }
    return 0;
}

int do_register_host_type(lua_State* L) {
    auto* call = static_cast<SetupCall*>(lua_touserdata(L, 1));
    EngineState* s = engine_state(L);
    HostTypeEntry* entry = nullptr;
    for (int i = 0; i < s->host_type_count; ++i)
        if (s->host_types[i].type == call->type) entry = &s->host_types[i];
    if (entry == nullptr) {
        if (s->host_type_count == kMaxHostTypes) return luaL_error(L, "too many host types");
        entry = &s->host_types[s->host_type_count];
        lua_pushboolean(L, 0);
        entry->metatable_slot = luaL_ref(L, LUA_REGISTRYINDEX);
        entry->type = call->type;
        ++s->host_type_count;
    }
    lua_createtable(L, 0, 4);  // metatable
    lua_createtable(L, 0, static_cast<int>(call->methods.size()));
    for (const auto& method : call->methods) {
        lua_pushlightuserdata(L, call->upvalue);
        lua_pushcclosure(L, method.function, 1);
        lua_setfield(L, -2, method.name);
    }
    entry->lazy_methods = call->lazy_methods;
    entry->methods_table = nullptr;
    if (!call->lazy_methods.empty()) {
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, find_lazy_method);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        entry->methods_table = lua_topointer(L, -1);
    }
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, call->name);
    lua_setfield(L, -2, "__name");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_rawseti(L, LUA_REGISTRYINDEX, entry->metatable_slot);
    return 0;
}

struct CompileCall {
    std::string_view source;
};

// An error raised while compiling skips set_slot, so the previously compiled chunk stays in place.
int do_compile(lua_State* L) {
    auto* call = static_cast<CompileCall*>(lua_touserdata(L, 1));
    compile_chunk(L, call->source.data(), call->source.size(), "=strategy");
    set_slot(L, Slot::Chunk);
    return 0;
}

// Runs `body` protected on the main thread with the hook off (host-side set-up work).
std::expected<void, std::string> run_host_protected(EngineState* s, lua_CFunction body,
                                                    void* data) {
    lua_State* L = s->main;
    // Cleared so that error_text cannot report a kill left over from an earlier call.
    s->killed = false;
    s->current_thread = L;
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, data);
    int status = lua_pcall(L, 1, 0, 0);
    std::expected<void, std::string> result;
    // The text is copied out before lua_settop drops the error value and leaves its string open to
    // collection.
    if (status != LUA_OK) result = std::unexpected(error_text(L, s, status));
    lua_settop(L, 0);
    return result;
}

}  // namespace

// --- ScriptEngine ----------------------------------------------------------------------------

ScriptEngine::ScriptEngine(std::unique_ptr<EngineState> state) : state_(std::move(state)) {}

// The allocator works on EngineState, so the Lua state must be closed here, before the member that
// owns it is destroyed.
ScriptEngine::~ScriptEngine() {
    if (state_ && state_->main != nullptr) lua_close(state_->main);
}

std::expected<std::unique_ptr<ScriptEngine>, std::string> ScriptEngine::create(
    const ScriptLimits& limits) {
    auto state = std::make_unique<EngineState>();
    state->limits = limits;
    lua_State* L = lua_newstate(engine_alloc, state.get());
    if (L == nullptr) return std::unexpected("cannot create the script engine");
    *static_cast<EngineState**>(lua_getextraspace(L)) = state.get();
    state->main = L;
    // From here the engine owns the Lua state, so a failed set-up closes it through the
    // destructor.
    std::unique_ptr<ScriptEngine> engine(new ScriptEngine(std::move(state)));
    auto ready = run_host_protected(engine->state_.get(), setup_engine, engine->state_.get());
    if (!ready) return std::unexpected(ready.error());
    // Armed last: the whole of setup_engine runs with this flag still unset.
    engine->state_->caps_armed = true;
    return engine;
}

std::expected<void, std::string> ScriptEngine::register_function(const char* name,
                                                                 lua_CFunction function,
                                                                 void* upvalue) {
    SetupCall call{name, function, upvalue, {}, nullptr};
    return run_host_protected(state_.get(), do_register_function, &call);
}

std::expected<void, std::string> ScriptEngine::register_host_type(
    const HostType& type, std::span<const HostMethod> methods, void* upvalue,
    std::span<const HostMethod> lazy_methods) {
    SetupCall call{type.name, nullptr, upvalue, methods, &type, lazy_methods};
    return run_host_protected(state_.get(), do_register_host_type, &call);
}

std::expected<void, std::string> ScriptEngine::run_protected(lua_CFunction body, void* data) {
    return run_host_protected(state_.get(), body, data);
}

std::expected<void, std::string> ScriptEngine::compile(std::string_view source) {
    CompileCall call{source};
    return run_host_protected(state_.get(), do_compile, &call);
}

namespace {

// How long after a reading of the thread's CPU clock a call may start from it instead.
constexpr std::int64_t kCpuClockReuseNs = 1000000;

std::int64_t ns_between(const timespec& from, const timespec& to) {
    return (static_cast<std::int64_t>(to.tv_sec) - from.tv_sec) * 1000000000LL +
           (to.tv_nsec - from.tv_nsec);
}

// The thread's CPU clock at wall time `now`, or a bound above it: that clock costs a system call,
// too dear for every one of a million bar calls, so a reading under a millisecond old is reused
// plus all the wall time since (the thread cannot have spent more). A call's CPU time then reads
// at most that millisecond short, never long, and waiting still never counts. The reading is the
// engine's and names its thread: the clock is the thread's own, read again on another thread.
timespec thread_cpu_time_at(CpuClockReading& last, const timespec& now) {
    const std::int64_t since = ns_between(last.wall, now);
    if (last.thread != std::this_thread::get_id() || since < 0 || since > kCpuClockReuseNs) {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &last.cpu);
        last.wall = now;
        last.thread = std::this_thread::get_id();
        return last.cpu;
    }
    timespec bound = last.cpu;
    bound.tv_nsec += static_cast<long>(since);
    if (bound.tv_nsec >= 1000000000L) {
        bound.tv_nsec -= 1000000000L;
        ++bound.tv_sec;
    }
    return bound;
}

std::expected<void, std::string> run_script_call(EngineState* s, CallRequest& request) {
    lua_State* L = s->main;
    s->operations = 0;
    s->depth = -1;  // the host's own entry frame is level 0
    s->coroutine_nesting = 0;
    s->killed = false;
    s->current_thread = L;
    ++s->call_serial;
    arm_hook(L);
    if (s->time_guard) {
        clock_gettime(CLOCK_MONOTONIC, &s->call_started);
        s->call_cpu_started = thread_cpu_time_at(s->cpu_reading, s->call_started);
    }
    lua_settop(L, 0);
    lua_pushcfunction(L, run_call);
    lua_pushlightuserdata(L, &request);
    int status = lua_pcall(L, 1, 0, 0);
    lua_sethook(L, nullptr, 0, 0);
    std::expected<void, std::string> result;
    if (status != LUA_OK) result = std::unexpected(error_text(L, s, status));
    lua_settop(L, 0);
    return result;
}

}  // namespace

HookScan ScriptEngine::scan_hooks() {
    HookScan scan;
    CallRequest request{"", 0, {}, &scan};
    state_->print_muted = true;
    auto ran = run_script_call(state_.get(), request);
    // Restores the lasting setting rather than false, so a scan does not undo silence_print.
    state_->print_muted = state_->print_silenced;
    if (!ran) scan.error = ran.error();
    return scan;
}

std::expected<void, std::string> ScriptEngine::call_function(std::string_view name,
                                                             CallArguments args) {
    std::string terminated(name);  // the lookup needs the bytes; the request borrows them
    CallRequest request{terminated.c_str(), terminated.size(), args, nullptr};
    return run_script_call(state_.get(), request);
}

void ScriptEngine::silence_print() {
    state_->print_silenced = true;
    state_->print_muted = true;
}

// Only the pointer is stored, so the stream must stay open while scripts may print to it.
void ScriptEngine::print_to(std::FILE* stream) {
    state_->print_stream = stream;
}

void ScriptEngine::enable_time_guard(std::uint64_t budget_ms) {
    state_->time_guard = true;
    state_->budget_ms = budget_ms;
}

const ScriptLimits& ScriptEngine::limits() const {
    return state_->limits;
}
std::uint64_t ScriptEngine::operations_used() const {
    return state_->operations;
}
std::size_t ScriptEngine::memory_used() const {
    return state_->memory_used;
}

}  // namespace quillmar
