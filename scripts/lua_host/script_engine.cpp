#include "scripts/lua_host/script_engine.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/utf8.h"
#include "scripts/lua_host/engine_state.h"

// Every function taking a lua_State* below may be unwound by a Lua error: none keeps a C++ object
// with a destructor alive across a Lua API call. C++ values are built only in the host-side
// functions that call lua_pcall, whose frames a Lua error never crosses.

namespace quillmar {

using namespace lua_host;

namespace {

constexpr int kHookPeriod = 1000;
constexpr int kHookMask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT;
// Nested C calls made before the compiler starts, so that Lua's own nesting counter (which
// stops at 200) leaves exactly kMaxExpressionDepth levels of expression nesting at the top level
// of a chunk. Calibrated against Lua 5.4.4; a test holds the boundary.
constexpr int kCompileRaise = 132;
constexpr std::size_t kTValueBytes = 16;
// Values in a called frame that cost no more than the call itself.
constexpr int kUnchargedCallValues = 256;
// New blocks up to this size are charged nothing; a larger one, such as the array that {...}
// of a long spread fills in one instruction, counts like copying a string. Growing a block
// (a table or stack doubling) stays free: it is paid for by the work that filled it.
constexpr std::size_t kUnchargedBlockBytes = 4096;

struct HostObjectBox {
    void* object;
    std::uint64_t call_serial;
};

std::uint64_t elapsed_ms(const timespec& since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t ns = (static_cast<std::int64_t>(now.tv_sec) - since.tv_sec) * 1000000000LL +
                      (now.tv_nsec - since.tv_nsec);
    return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1000000);
}

bool is_hash_part(const EngineState* s, std::size_t nsize) {
    if (s->hash_node_bytes == 0 || nsize % s->hash_node_bytes != 0) return false;
    return std::has_single_bit(nsize / s->hash_node_bytes);
}

// Every block starts with this header. Objects a script can use as table keys (tables,
// functions, userdata, threads) get a creation number there, which `pairs` orders them by: it
// is the same in every run, unlike their addresses. 16 bytes keep malloc's alignment.
struct BlockHeader {
    std::uint64_t object_number;
    std::uint64_t unused;
};
constexpr std::size_t kBlockHeader = sizeof(BlockHeader);

bool is_keyable_object(std::size_t tag) {
    return tag == LUA_TTABLE || tag == LUA_TFUNCTION || tag == LUA_TUSERDATA || tag == LUA_TTHREAD;
}

// The allocator holds every cap that can be exact at the allocation: a string object above the
// string cap, a table hash part above the map cap, a block above an array part of the array
// cap, and the engine's total. A refusal marks the call killed; Lua raises its memory error.
void* engine_alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* s = static_cast<EngineState*>(ud);
    char* raw = ptr != nullptr ? static_cast<char*>(ptr) - kBlockHeader : nullptr;
    if (nsize == 0) {
        if (ptr != nullptr) {
            s->memory_used -= osize + kBlockHeader;
            std::free(raw);
        }
        return nullptr;
    }
    std::size_t old = ptr != nullptr ? osize + kBlockHeader : 0;
    const bool calibrating =
        !s->caps_armed && ptr == nullptr && osize == s->calibration_tag && s->calibration_size == 0;
    if (!s->caps_armed) {
        if (calibrating) s->calibration_size = nsize;
    } else if (nsize > osize || ptr == nullptr) {
        const char* refusal = nullptr;
        bool position_known = false;
        if (ptr == nullptr && osize == LUA_TSTRING) {
            // Building a string copies it: charged like library work, so a loop of large
            // concatenations meets the operation limit long before the wall clock notices.
            s->operations += nsize / 16;
            if (nsize > s->string_header_bytes + 1 + s->limits.max_string_bytes) {
                refusal = "string length limit exceeded";
                position_known = true;
            }
        } else if (ptr == nullptr && osize == 0 && is_hash_part(s, nsize) &&
                   nsize / s->hash_node_bytes > s->limits.max_map_len) {
            refusal = "map size limit exceeded";
            position_known = true;
        } else if (nsize > s->max_block_bytes) {
            refusal = "array length limit exceeded";
        } else if (ptr == nullptr && nsize > kUnchargedBlockBytes) {
            s->operations += nsize / 16;
        }
        if (refusal == nullptr && s->memory_used - old + nsize + kBlockHeader > kEngineMemoryBytes)
            refusal = "memory limit exceeded";
        if (refusal != nullptr) {
            // A string or table is created with the VM in a consistent state, so the running
            // line can be read; a stack or other block may be mid-move and is not inspected.
            mark_killed(s, position_known ? s->current_thread : nullptr, refusal);
            return nullptr;
        }
    }
    auto* block = static_cast<char*>(std::realloc(raw, nsize + kBlockHeader));
    if (block == nullptr) return nullptr;
    if (ptr == nullptr) {
        BlockHeader header{is_keyable_object(osize) ? ++s->objects_created : 0, 0};
        std::memcpy(block, &header, sizeof header);
        if (calibrating) s->calibration_block = block + kBlockHeader;
    }
    s->memory_used = s->memory_used - old + nsize + kBlockHeader;
    return block + kBlockHeader;
}

bool is_light_function(lua_State* L, int index) {
    if (!lua_iscfunction(L, index)) return false;
    if (lua_getupvalue(L, index, 1) == nullptr) return true;  // a C closure has upvalues
    lua_pop(L, 1);
    return false;
}

}  // namespace

std::uint64_t lua_host::object_number(lua_State* L, int index) {
    const EngineState* s = engine_state(L);
    std::ptrdiff_t offset = 0;
    switch (lua_type(L, index)) {
        case LUA_TTABLE:
            offset = s->object_offset_table;
            break;
        case LUA_TFUNCTION:
            if (is_light_function(L, index)) return 0;
            offset = s->object_offset_closure;
            break;
        case LUA_TUSERDATA:
            offset = s->object_offset_userdata;
            break;
        case LUA_TTHREAD:
            offset = s->object_offset_thread;
            break;
        default:
            return 0;
    }
    const char* object = static_cast<const char*>(lua_topointer(L, index)) - offset;
    BlockHeader header;
    std::memcpy(&header, object - kBlockHeader, sizeof header);
    return header.object_number;
}

namespace {

bool has_extra_argument(lua_State* L, lua_Debug* ar, int n) {
    if (lua_getlocal(L, ar, -n) == nullptr) return false;
    lua_pop(L, 1);
    return true;
}

// A call handed a long spread of values (math.max(...), f(table.unpack(t))) copies or walks
// them all within one instruction: the values a C function receives, or the extra arguments
// of a Lua vararg function, when there are more than a call's own cost covers. A Lua frame
// seen here never exceeds 255 values.
std::uint64_t spread_values(lua_State* L, lua_Debug* ar) {
    if (const int values = lua_gettop(L); values > kUnchargedCallValues)
        return static_cast<std::uint64_t>(values);
    int low = kUnchargedCallValues + 1;
    if (!has_extra_argument(L, ar, low)) return 0;
    int high = low * 2;
    while (has_extra_argument(L, ar, high)) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        (has_extra_argument(L, ar, middle) ? low : high) = middle;
    }
    return static_cast<std::uint64_t>(low);
}

void engine_hook(lua_State* L, lua_Debug* ar) {
    EngineState* s = engine_state(L);
    if (s->killed) raise_kill(L);
    switch (ar->event) {
        case LUA_HOOKCALL:
            if (++s->depth > kMaxCallDepth) kill_call(L, "call depth limit exceeded");
            if (const std::uint64_t values = spread_values(L, ar); values > 0)
                charge_operations(L, values);
            return;
        case LUA_HOOKRET:
            --s->depth;
            return;
        case LUA_HOOKCOUNT:
            s->operations += kHookPeriod;
            if (s->operations > s->limits.max_operations) kill_call(L, "operation limit exceeded");
            if (s->wall_guard && elapsed_ms(s->call_started) > s->wall_budget_ms)
                kill_call(L, "strategy wall-time budget exceeded");
            return;
        default:
            return;  // tail calls keep the depth
    }
}

// --- Engine set-up ---------------------------------------------------------------------------

std::size_t calibrate_allocation(lua_State* L, EngineState* s, std::size_t tag,
                                 void (*make)(lua_State*)) {
    s->calibration_tag = tag;
    s->calibration_size = 0;
    make(L);
    lua_pop(L, 1);
    s->calibration_tag = static_cast<std::size_t>(-1);
    return s->calibration_size;
}

int setup_engine(lua_State* L);

// Makes one object of `tag` and measures how far `lua_topointer` of it lies into its block.
std::ptrdiff_t calibrate_object_offset(lua_State* L, EngineState* s, std::size_t tag,
                                       void (*make)(lua_State*)) {
    s->calibration_tag = tag;
    s->calibration_size = 0;
    s->calibration_block = nullptr;
    make(L);
    const auto* seen = static_cast<const char*>(lua_topointer(L, -1));
    lua_pop(L, 1);
    s->calibration_tag = static_cast<std::size_t>(-1);
    if (s->calibration_block == nullptr) luaL_error(L, "script engine calibration failed");
    return seen - static_cast<const char*>(s->calibration_block);
}

int setup_engine(lua_State* L) {
    auto* s = static_cast<EngineState*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    std::size_t string_size = calibrate_allocation(L, s, LUA_TSTRING, [](lua_State* L) {
        char text[100];
        std::memset(text, 'x', sizeof text);
        lua_pushlstring(L, text, sizeof text);
    });
    std::size_t node_size =
        calibrate_allocation(L, s, 0, [](lua_State* L) { lua_createtable(L, 0, 8); });
    if (string_size <= 101 || node_size == 0 || node_size % 8 != 0)
        return luaL_error(L, "script engine calibration failed");
    s->object_offset_table =
        calibrate_object_offset(L, s, LUA_TTABLE, [](lua_State* L) { lua_newtable(L); });
    s->object_offset_closure = calibrate_object_offset(L, s, LUA_TFUNCTION, [](lua_State* L) {
        lua_pushboolean(L, 1);
        lua_pushcclosure(L, setup_engine, 1);
    });
    s->object_offset_userdata = calibrate_object_offset(
        L, s, LUA_TUSERDATA, [](lua_State* L) { lua_newuserdatauv(L, 16, 0); });
    s->object_offset_thread =
        calibrate_object_offset(L, s, LUA_TTHREAD, [](lua_State* L) { lua_newthread(L); });
    s->string_header_bytes = string_size - 101;
    s->hash_node_bytes = node_size / 8;
    // Twice an array part of the array cap: a Lua stack holding that many values (table.unpack)
    // grows by doubling and must still fit.
    s->max_block_bytes =
        2 * kTValueBytes * std::bit_ceil(static_cast<std::size_t>(s->limits.max_array_len)) + 4096;

    build_sandbox(L);

    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegModules);
    lua_newtable(L);  // weak keys: a finished coroutine's entry goes with it
    lua_newtable(L);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegThreadDepth);

    s->compiler = lua_newthread(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "quillmar.compiler");
    lua_sethook(s->compiler, nullptr, 0, 0);
    return 0;
}

struct CompileRequest {
    const char* text;
    std::size_t size;
    const char* chunk_name;
    int remaining;
};

int raise_then_load(lua_State* C) {
    auto* request = static_cast<CompileRequest*>(lua_touserdata(C, 1));
    if (request->remaining > 0) {
        --request->remaining;
        lua_pushcfunction(C, raise_then_load);
        lua_pushvalue(C, 1);
        lua_call(C, 1, 1);
        return 1;
    }
    if (luaL_loadbufferx(C, request->text, request->size, request->chunk_name, "t") != LUA_OK)
        return lua_error(C);
    return 1;
}

// Text of the value that ended a protected call, without running any of its metamethods.
std::string error_text(lua_State* L, const EngineState* s, int status) {
    if (s->killed) return s->kill_message;
    switch (lua_type(L, -1)) {
        case LUA_TSTRING: {
            std::size_t len = 0;
            const char* text = lua_tolstring(L, -1, &len);
            return to_valid_utf8(std::string_view(text, len));
        }
        case LUA_TNUMBER: {
            char text[64];
            if (lua_isinteger(L, -1)) {
                std::snprintf(text, sizeof text, "%" PRId64,
                              static_cast<std::int64_t>(lua_tointeger(L, -1)));
            } else {
                std::snprintf(text, sizeof text, "%.14g", static_cast<double>(lua_tonumber(L, -1)));
                if (std::strpbrk(text, ".eni") == nullptr) std::strcat(text, ".0");
            }
            return text;
        }
        default:
            if (status == LUA_ERRMEM) return "not enough memory";
            return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
    }
}

void new_scope(lua_State* L) {
    lua_createtable(L, 0, 8);
    lua_getfield(L, LUA_REGISTRYINDEX, kRegEnvMeta);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "_G");
}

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
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegNextCache);
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegModuleResults);

    new_scope(L);                                   // 1
    lua_getfield(L, LUA_REGISTRYINDEX, kRegChunk);  // 2
    if (lua_type(L, 2) != LUA_TFUNCTION) return luaL_error(L, "no strategy compiled");
    lua_pushvalue(L, 1);
    lua_setupvalue(L, 2, 1);
    if (request->scan != nullptr) {
        int status = lua_pcall(L, 0, 0, 0);
        read_function_info(L, 1, "manifest", request->scan->manifest);
        read_function_info(L, 1, "on_bar", request->scan->on_bar);
        read_function_info(L, 1, "on_start", request->scan->on_start);
        read_function_info(L, 1, "on_end", request->scan->on_end);
        if (status != LUA_OK) return lua_error(L);
        return 0;
    }
    lua_call(L, 0, 0);
    lua_pushlstring(L, request->name, request->name_size);
    lua_rawget(L, 1);
    if (lua_type(L, -1) != LUA_TFUNCTION)
        return luaL_error(L, "strategy function '%s' is not defined", request->name);
    int nargs = request->args.push != nullptr ? request->args.push(L, request->args.user) : 0;
    lua_call(L, nargs, 0);
    return 0;
}

struct SetupCall {
    const char* name;
    lua_CFunction function;
    void* upvalue;
    std::span<const HostMethod> methods;
};

int do_register_function(lua_State* L) {
    auto* call = static_cast<SetupCall*>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_REGISTRYINDEX, kRegGlobals);
    lua_pushlightuserdata(L, call->upvalue);
    lua_pushcclosure(L, call->function, 1);
    lua_setfield(L, -2, call->name);
    return 0;
}

int do_register_host_type(lua_State* L) {
    auto* call = static_cast<SetupCall*>(lua_touserdata(L, 1));
    lua_createtable(L, 0, 4);  // metatable
    lua_createtable(L, 0, static_cast<int>(call->methods.size()));
    for (const auto& method : call->methods) {
        lua_pushlightuserdata(L, call->upvalue);
        lua_pushcclosure(L, method.function, 1);
        lua_setfield(L, -2, method.name);
    }
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, call->name);
    lua_setfield(L, -2, "__name");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setfield(L, LUA_REGISTRYINDEX, call->name);  // as luaL_newmetatable keeps them
    return 0;
}

struct CompileCall {
    std::string_view source;
};

int do_compile(lua_State* L) {
    auto* call = static_cast<CompileCall*>(lua_touserdata(L, 1));
    compile_chunk(L, call->source.data(), call->source.size(), "=strategy");
    lua_setfield(L, LUA_REGISTRYINDEX, kRegChunk);
    return 0;
}

// Runs `body` protected on the main thread with the hook off (host-side set-up work).
std::expected<void, std::string> run_host_protected(EngineState* s, lua_CFunction body,
                                                    void* data) {
    lua_State* L = s->main;
    s->killed = false;
    s->current_thread = L;
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, data);
    int status = lua_pcall(L, 1, 0, 0);
    std::expected<void, std::string> result;
    if (status != LUA_OK) result = std::unexpected(error_text(L, s, status));
    lua_settop(L, 0);
    return result;
}

}  // namespace

namespace lua_host {

// --- Shared internals ------------------------------------------------------------------------

EngineState* engine_state(lua_State* L) {
    return *static_cast<EngineState**>(lua_getextraspace(L));
}

void mark_killed(EngineState* s, lua_State* where, const char* what) {
    if (s->killed) return;
    s->killed = true;
    if (where != nullptr) {
        lua_Debug ar;
        for (int level = 0; lua_getstack(where, level, &ar) != 0; ++level) {
            lua_getinfo(where, "Sl", &ar);
            if (ar.currentline > 0) {
                std::snprintf(s->kill_message, sizeof s->kill_message, "%s:%d: %s", ar.short_src,
                              ar.currentline, what);
                return;
            }
        }
    }
    std::snprintf(s->kill_message, sizeof s->kill_message, "%s", what);
}

void kill_call(lua_State* L, const char* what) {
    mark_killed(engine_state(L), L, what);
    raise_kill(L);
}

void raise_kill(lua_State* L) {
    lua_sethook(L, engine_hook, kHookMask, 1);
    lua_pushstring(L, engine_state(L)->kill_message);
    lua_error(L);
    std::abort();  // lua_error does not return
}

void reraise_if_killed(lua_State* L) {
    if (engine_state(L)->killed) raise_kill(L);
}

void arm_hook(lua_State* L) {
    lua_sethook(L, engine_hook, kHookMask, kHookPeriod);
}

void compile_chunk(lua_State* L, const char* text, std::size_t size, const char* chunk_name) {
    EngineState* s = engine_state(L);
    lua_State* C = s->compiler;
    CompileRequest request{text, size, chunk_name, kCompileRaise};
    luaL_checkstack(L, 2, "compile");
    lua_settop(C, 0);
    lua_pushcfunction(C, raise_then_load);
    lua_pushlightuserdata(C, &request);
    lua_State* previous = s->current_thread;
    s->current_thread = C;
    int status = lua_pcall(C, 1, 1, 0);
    s->current_thread = previous;
    lua_xmove(C, L, 1);
    if (s->killed) raise_kill(L);
    if (status != LUA_OK) {
        if (status == LUA_ERRMEM) {
            lua_pushliteral(L, "not enough memory");
        } else if (std::strcmp(lua_tostring(L, -1) ? lua_tostring(L, -1) : "",
                               "C stack overflow") == 0) {
            // Lua's nesting counter carries no position; name the limit that tripped.
            lua_pushfstring(L, "%s: expression nesting limit exceeded (%d levels)", chunk_name + 1,
                            kMaxExpressionDepth);
        }
        lua_error(L);
    }
    // Until a call gives it a scope the chunk sees no globals at all.
    lua_pushnil(L);
    lua_setupvalue(L, -2, 1);
}

}  // namespace lua_host

// --- ScriptEngine ----------------------------------------------------------------------------

ScriptEngine::ScriptEngine(std::unique_ptr<EngineState> state) : state_(std::move(state)) {}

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
    std::unique_ptr<ScriptEngine> engine(new ScriptEngine(std::move(state)));
    auto ready = run_host_protected(engine->state_.get(), setup_engine, engine->state_.get());
    if (!ready) return std::unexpected(ready.error());
    engine->state_->caps_armed = true;
    return engine;
}

std::expected<void, std::string> ScriptEngine::register_function(const char* name,
                                                                 lua_CFunction function,
                                                                 void* upvalue) {
    SetupCall call{name, function, upvalue, {}};
    return run_host_protected(state_.get(), do_register_function, &call);
}

std::expected<void, std::string> ScriptEngine::register_host_type(
    const char* type_name, std::span<const HostMethod> methods, void* upvalue) {
    SetupCall call{type_name, nullptr, upvalue, methods};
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

std::expected<void, std::string> run_script_call(EngineState* s, CallRequest& request) {
    lua_State* L = s->main;
    s->operations = 0;
    s->depth = -1;  // the host's own entry frame is level 0
    s->coroutine_nesting = 0;
    s->killed = false;
    s->current_thread = L;
    ++s->call_serial;
    arm_hook(L);
    if (s->wall_guard) clock_gettime(CLOCK_MONOTONIC, &s->call_started);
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

void ScriptEngine::print_to(std::FILE* stream) {
    state_->print_stream = stream;
}

void ScriptEngine::enable_wall_time_guard(std::uint64_t budget_ms) {
    state_->wall_guard = true;
    state_->wall_budget_ms = budget_ms;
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

// --- Helpers for host functions --------------------------------------------------------------

TableShape table_shape(lua_State* L, int index) {
    index = lua_absindex(L, index);
    lua_Integer count = 0;
    lua_Integer max_key = 0;
    bool all_strings = true;
    bool all_positive = true;
    luaL_checkstack(L, 3, "table shape");
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        lua_pop(L, 1);
        ++count;
        if (lua_type(L, -1) == LUA_TSTRING) {
            all_positive = false;
        } else {
            all_strings = false;
            if (lua_isinteger(L, -1) && lua_tointeger(L, -1) >= 1) {
                lua_Integer key = lua_tointeger(L, -1);
                if (key > max_key) max_key = key;
            } else {
                all_positive = false;
            }
        }
    }
    charge_operations(L, static_cast<std::uint64_t>(count));
    if (count == 0) return TableShape::Empty;
    if (all_strings) return TableShape::Map;
    if (all_positive && max_key == count) return TableShape::Array;
    return TableShape::Other;
}

namespace {

bool argument_matches(lua_State* L, int index, const ArgSpec& spec) {
    int type = lua_type(L, index);
    switch (spec.kind) {
        case ArgKind::Nil:
            return type == LUA_TNIL;
        case ArgKind::Boolean:
            return type == LUA_TBOOLEAN;
        case ArgKind::Integer:
            return type == LUA_TNUMBER && lua_isinteger(L, index);
        case ArgKind::Float:
            return type == LUA_TNUMBER && !lua_isinteger(L, index);
        case ArgKind::Number:
            return type == LUA_TNUMBER;
        case ArgKind::String:
            return type == LUA_TSTRING;
        case ArgKind::Table:
            return type == LUA_TTABLE;
        case ArgKind::Function:
            return type == LUA_TFUNCTION;
        case ArgKind::Any:
            return type != LUA_TNONE;
        case ArgKind::Map: {
            if (type != LUA_TTABLE) return false;
            TableShape shape = table_shape(L, index);
            return shape == TableShape::Empty || shape == TableShape::Map;
        }
        case ArgKind::Array: {
            if (type != LUA_TTABLE) return false;
            TableShape shape = table_shape(L, index);
            return shape == TableShape::Empty || shape == TableShape::Array;
        }
        case ArgKind::Host:
            return spec.host_type != nullptr && to_host_object(L, index, spec.host_type) != nullptr;
    }
    return false;
}

void push_type_label(lua_State* L, int index) {
    int type = lua_type(L, index);
    if (type == LUA_TNUMBER) {
        lua_pushstring(L, lua_isinteger(L, index) ? "integer" : "float");
    } else if (type == LUA_TUSERDATA) {
        int name_type = luaL_getmetafield(L, index, "__name");  // host objects name their type
        if (name_type == LUA_TSTRING) return;
        if (name_type != LUA_TNIL) lua_pop(L, 1);
        lua_pushliteral(L, "userdata");
    } else {
        lua_pushstring(L, lua_typename(L, type));
    }
}

}  // namespace

bool arguments_match(lua_State* L, std::initializer_list<ArgSpec> spec) {
    if (lua_gettop(L) != static_cast<int>(spec.size())) return false;
    int index = 1;
    for (const ArgSpec& arg : spec) {
        if (!argument_matches(L, index, arg)) return false;
        ++index;
    }
    return true;
}

void raise_function_not_found(lua_State* L, const char* name) {
    int count = lua_gettop(L);
    luaL_checkstack(L, 4, "function not found");
    luaL_where(L, 1);
    lua_pushfstring(L, "function not found: %s(", name);
    for (int i = 1; i <= count; ++i) {
        if (i > 1) lua_pushliteral(L, ", ");
        push_type_label(L, i);
        lua_concat(L, i > 1 ? 3 : 2);
    }
    lua_pushliteral(L, ")");
    lua_concat(L, 3);
    lua_error(L);
    std::abort();
}

void raise_script_error(lua_State* L, const char* message) {
    luaL_error(L, "%s", message);
    std::abort();
}

void charge_operations(lua_State* L, std::uint64_t operations) {
    EngineState* s = engine_state(L);
    if (s->killed) raise_kill(L);
    std::uint64_t limit = s->limits.max_operations;
    if (operations > limit || s->operations > limit - operations) {
        s->operations = limit + 1;
        kill_call(L, "operation limit exceeded");
    }
    s->operations += operations;
}

void push_host_object(lua_State* L, const char* type_name, void* object) {
    auto* box = static_cast<HostObjectBox*>(lua_newuserdatauv(L, sizeof(HostObjectBox), 0));
    box->object = object;
    box->call_serial = engine_state(L)->call_serial;
    lua_getfield(L, LUA_REGISTRYINDEX, type_name);
    lua_setmetatable(L, -2);
}

void* to_host_object(lua_State* L, int index, const char* type_name) {
    if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
    index = lua_absindex(L, index);
    if (lua_getmetatable(L, index) == 0) return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, type_name);
    bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (!same) return nullptr;
    auto* box = static_cast<HostObjectBox*>(lua_touserdata(L, index));
    if (box->call_serial != engine_state(L)->call_serial) return nullptr;
    return box->object;
}

}  // namespace quillmar
