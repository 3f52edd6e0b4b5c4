// The sandboxed Lua 5.4 engine that runs strategy scripts.
//
// One `ScriptEngine` holds one Lua state built for a hostile script: only the base, string,
// table, math, utf8 and coroutine libraries, reached through read-only proxies; no io, os,
// debug, load or C modules; deterministic `pairs` (keys by type; tables, functions, userdata and
// threads in the order the engine made them), `tostring`, random seed and sort; and the limits
// of `ScriptLimits` enforced by the allocator and a count/call/return hook. Work that one
// instruction does over a long text or a long spread of values (tonumber, text arithmetic, a
// call with hundreds of arguments, a large new block) is charged to the operation count. Inspection
// builds one engine per inspection, a run one engine per run; both use this class.
//
// Contract for code that builds on the engine (inspection here, the run's runtime next):
//
// * Lua is C: a script error longjmps over every frame between the protected call and the error.
//   Host functions (`lua_CFunction`s registered below) must therefore keep no C++ object with a
//   destructor alive while they call anything of the Lua API that can raise (allocation, calls,
//   `luaL_check*`, `raise_*`). Read arguments first into plain values, do the C++ work in a
//   separate function that touches no Lua, then push results.
// * Host functions check their arguments with `arguments_match` and otherwise call
//   `raise_function_not_found`: argument types are exact (an integer is not a float).
// * Host functions fail with `raise_script_error(L, "fixed message")`; the script sees Lua's usual
//   "strategy:LINE: fixed message".
// * Host objects (`StrategyContext`, `StrategyBars`, `CausalSeries`) are registered once with
//   `register_host_type`; a host function pushes one with `push_host_object` and reads one back
//   with `to_host_object`. The object pointer is borrowed: it must stay valid for the script call
//   in which it was pushed, and the engine refuses it (nullptr) in any later call. The engine
//   finds a type's metatable through the address of its `HostType`, never by name.
// * Every call of a script function goes through `call_function`: a fresh global table whose
//   `__index` is the read-only library becomes the chunk's `_ENV`, the chunk runs again, then the
//   named function is looked up there and called. The operation count, call depth and kill flag
//   restart for every call.
// * Limits stop a call with a fixed message from the engine's own kill flag ("operation limit
//   exceeded", "call depth limit exceeded", "string length limit exceeded", "map size limit
//   exceeded", "array length limit exceeded", "memory limit exceeded", "coroutine nesting limit
//   exceeded", "strategy wall-time budget exceeded"), prefixed with the script position where
//   known. A script cannot catch them: the wrapped pcall, xpcall and coroutine functions re-raise
//   while the flag is set.
// * The caps hold for tables the host builds too: a hash part above `max_map_len` entries or a
//   block above about twice an array part of `max_array_len` is refused. Where the host reads a
//   script's array (state store, options, plot values) it checks `max_array_len` itself.
// * In a "function not found" message a method's receiver is argument 1:
//   "function not found: entry(StrategyContext, string, integer)".
// * Lua drops surplus arguments: a hook defined with fewer parameters than it is given is still
//   called. Where a parameter count is required (`on_start(ctx)` called with the context), compare
//   the counts of `scan_hooks` before calling.
// * Single-threaded: an engine and everything registered in it belong to one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scripts/lua_host/limits.h"

struct lua_State;
using lua_CFunction = int (*)(lua_State*);

namespace quillmar {

namespace lua_host {
struct EngineState;
}

// A Lua function defined by the script, as the hook finder sees it.
struct ScriptFunctionInfo {
    bool defined = false;  // the global holds a Lua function
    int params = 0;        // fixed parameters (a vararg function `f(...)` has 0)
    bool vararg = false;
};

// What running the chunk in a fresh scope left behind under the hook names.
struct HookScan {
    ScriptFunctionInfo manifest;
    ScriptFunctionInfo on_bar;
    ScriptFunctionInfo on_start;
    ScriptFunctionInfo on_end;
    // The error that stopped the chunk, if it failed; the functions above are those defined
    // before the failing statement.
    std::optional<std::string> error;
};

// Pushes the arguments of a script call; returns how many it pushed. Runs inside the protected
// call, under the rules for host functions above.
struct CallArguments {
    int (*push)(lua_State* L, void* user) = nullptr;
    void* user = nullptr;
};

struct HostMethod {
    const char* name;
    lua_CFunction function;
};

// A type of host object. Define one per type with static storage (an `inline constexpr` in a
// header): the engine knows the type by this object's address.
struct HostType {
    const char* name;  // what scripts see as the type's name (`__name`), e.g. "StrategyContext"
};

class ScriptEngine {
  public:
    // Builds the sandboxed state with `limits`. Fails only when the state cannot be created.
    static std::expected<std::unique_ptr<ScriptEngine>, std::string> create(
        const ScriptLimits& limits);
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Adds a global function to the read-only library (manifest-time functions, for example).
    // `upvalue` is available to the function as `lua_touserdata(L, lua_upvalueindex(1))`.
    std::expected<void, std::string> register_function(const char* name, lua_CFunction function,
                                                       void* upvalue);

    // Registers a host type: objects are full userdata with a locked metatable whose `__index`
    // holds `methods`, called with a colon (`ctx:bars()`), the object being argument 1. Each
    // method gets `upvalue` as `lua_touserdata(L, lua_upvalueindex(1))`. An engine takes up to
    // eight types; registering one again replaces it.
    // `lazy_methods` (static storage) are found on a method's first use and cached from then
    // on; they get no upvalue, and until a script uses one they cost the engine no memory, so a
    // growing API leaves the memory and collector behaviour of existing scripts as it was.
    std::expected<void, std::string> register_host_type(
        const HostType& type, std::span<const HostMethod> methods, void* upvalue,
        std::span<const HostMethod> lazy_methods = {});

    // Runs `body` protected on the engine's thread outside any script call (host set-up such as
    // building shared tables in the registry); `data` is its argument 1 as a light userdata.
    // Allocation caps hold; operations are not counted. The error is the engine's text.
    std::expected<void, std::string> run_protected(lua_CFunction body, void* data);

    // Compiles the strategy source once (text only, chunk name "=strategy"). The error is Lua's
    // syntax message with its position, e.g. "strategy:3: 'end' expected near <eof>".
    std::expected<void, std::string> compile(std::string_view source);

    // Runs the chunk in a fresh scope and reports the hook functions it defined. `print` writes
    // nothing during this run, so top-level output appears once per real call.
    HookScan scan_hooks();

    // Calls the script function `name` in a fresh scope (the chunk runs first). The error is the
    // engine's text for what ended the call.
    std::expected<void, std::string> call_function(std::string_view name, CallArguments args = {});

    // From now on `print` writes nothing: for engines that repeat work the user already saw.
    void silence_print();
    // From now on `print` writes to `stream` (standard output until then), for commands whose
    // standard output carries a document.
    void print_to(std::FILE* stream);

    // Switches the time guard on: from now on every call starts its clock immediately before
    // the script runs and stops with "strategy wall-time budget exceeded" once the calling
    // thread has spent more than `budget_ms` whole milliseconds of CPU time in it (checked from
    // the count hook). Time the thread spends waiting does not count, so the verdict does not
    // depend on the machine's load.
    void enable_time_guard(std::uint64_t budget_ms);

    const ScriptLimits& limits() const;
    // Operations charged by the last call (for tests and benchmarks).
    std::uint64_t operations_used() const;
    // Bytes the allocator holds for this engine.
    std::size_t memory_used() const;

  private:
    explicit ScriptEngine(std::unique_ptr<lua_host::EngineState> state);
    std::unique_ptr<lua_host::EngineState> state_;
};

// --- Helpers for host functions (called from inside `lua_CFunction`s) -------------------------

enum class ArgKind : std::uint8_t {
    Nil,
    Boolean,
    Integer,  // math.type "integer"
    Float,    // math.type "float"
    Number,   // either; an integer is taken as a float
    String,
    Map,    // a table whose keys are all strings (the empty table counts)
    Array,  // a table whose keys are exactly 1..n (the empty table counts)
    Table,  // any table
    Function,
    Any,
    Host,  // a host object of the type named in `ArgSpec::host_type`
};

struct ArgSpec {
    ArgKind kind;
    const HostType* host_type = nullptr;  // ArgKind::Host
};

// True when the arguments on the stack (1..top) match `spec` exactly, in number and kind. Given
// `objects`, objects[i] receives the object behind argument i + 1 where its kind is Host (other
// entries are left as they are), so that a host function reads each argument once.
bool arguments_match(lua_State* L, std::initializer_list<ArgSpec> spec, void** objects = nullptr);

// Raises "function not found: NAME(T1, T2, ...)", naming the Lua types of the arguments given
// (numbers as integer or float, host objects by their type name).
[[noreturn]] void raise_function_not_found(lua_State* L, const char* name);

// Raises a script error "POSITION: message" at the calling script line.
[[noreturn]] void raise_script_error(lua_State* L, const char* message);

// Charges library work done in C to the call's operation count; stops the call when the count
// passes the limit.
void charge_operations(lua_State* L, std::uint64_t operations);

// Shape of the table at `index`, read with raw access only.
enum class TableShape : std::uint8_t { Empty, Array, Map, Other };
TableShape table_shape(lua_State* L, int index);

// Pushes a new object of `type` (registered) for `object`, valid in the current call only.
void push_host_object(lua_State* L, const HostType& type, void* object);
// Pushes the one object of `type` the engine keeps for all calls, made at the first push: each
// push points it at `object` and makes it valid for the current call, as a new object would be.
// For an object a call receives and no call can pass on (a hook's context): no script can tell
// it from a new one, since nothing a call holds survives into the next.
void push_kept_host_object(lua_State* L, const HostType& type, void* object);
// Where the engine keeps the one object `push_reusable_host_object` reuses for a host value.
struct ReusableHostObject {
    int ref = 0;          // its registry reference
    void* box = nullptr;  // none made yet
};
// Pushes an object of `type` for `object` as `push_host_object` does, reusing the one `slot`
// holds when no push of this call has handed it out yet: within a call every push is a distinct
// object, as before, and the reused one is renumbered as a new one would be. No script can tell
// it from a new one, since nothing a call holds survives into the next; it costs no allocation
// and leaves no garbage. `slot` must stay with `object` for the engine's life.
void push_reusable_host_object(lua_State* L, const HostType& type, void* object,
                               ReusableHostObject& slot);
// The object behind the value at `index` when it is a live host object of exactly that type.
void* to_host_object(lua_State* L, int index, const HostType& type);

}  // namespace quillmar
