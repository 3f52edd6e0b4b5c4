// Internal to the Lua host: the per-engine state shared by the allocator, the hook, the sandbox
// library and the pattern matcher. Not for use outside scripts/src/strategy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <lua.hpp>

#include "scripts/lua_host/limits.h"

namespace quillmar::lua_host {

struct EngineState {
    ScriptLimits limits;
    lua_State* main = nullptr;
    // A thread with no hook on which every chunk is compiled from a raised C call depth.
    lua_State* compiler = nullptr;

    // Allocator accounting and caps (bytes).
    std::size_t memory_used = 0;
    std::size_t string_header_bytes = 0;  // calibrated: size of a string object minus its text
    std::size_t hash_node_bytes = 0;      // calibrated: size of one node of a table's hash part
    std::size_t max_block_bytes = 0;      // largest other block: about two array parts of the cap
    bool caps_armed = false;              // off while the state calibrates itself
    std::size_t calibration_tag = 0;      // allocation tag whose size the calibration records
    std::size_t calibration_size = 0;
    void* calibration_block = nullptr;  // where the recorded allocation's memory starts

    // Creation numbers of keyable objects (see `object_number`).
    std::uint64_t objects_created = 0;
    // Calibrated: how far the value `lua_topointer` gives for a table, closure, userdata (no
    // user values) and thread lies past the start of the object's block.
    std::ptrdiff_t object_offset_table = 0;
    std::ptrdiff_t object_offset_closure = 0;
    std::ptrdiff_t object_offset_userdata = 0;
    std::ptrdiff_t object_offset_thread = 0;

    // One script call.
    std::uint64_t operations = 0;
    int depth = 0;
    int coroutine_nesting = 0;
    bool killed = false;
    char kill_message[192] = {};
    lua_State* current_thread = nullptr;
    std::uint64_t call_serial = 0;
    bool print_muted = false;     // the hook scan's extra run of the chunk prints nothing
    bool print_silenced = false;  // the engine's `print` writes nothing at all
    // Where `print` writes its lines.
    std::FILE* print_stream = stdout;

    bool wall_guard = false;
    std::uint64_t wall_budget_ms = 0;
    timespec call_started{};
};

EngineState* engine_state(lua_State* L);

// Marks the call killed with `what` (position taken from the innermost script frame) and
// raises it. Later events of the call re-raise the same message.
[[noreturn]] void kill_call(lua_State* L, const char* what);
// Raises the kill message again (every-instruction hook on this thread from now on).
[[noreturn]] void raise_kill(lua_State* L);
// Raises the kill when the call is already killed; returns otherwise.
void reraise_if_killed(lua_State* L);
// Sets the kill flag without raising (allocator refusals: Lua raises its own memory error).
void mark_killed(EngineState* state, lua_State* where, const char* what);

// The creation number of the table, closure, full userdata or thread at `index`: the engine
// numbers these objects 1, 2, 3, ... as it makes them, the same in every run. 0 for any other
// value (light C functions included).
std::uint64_t object_number(lua_State* L, int index);

// Installs the count/call/return hook on `L` with the engine's period.
void arm_hook(lua_State* L);

// The string a script sees for any value (`tostring`, `print`, `%s`): Lua's form for nil,
// booleans, numbers and strings, `__tostring` when present, `__name` or the type name
// otherwise; never an address. Pushes the text.
void push_display_string(lua_State* L, int index);

// Opens the sandbox library into host-owned tables (see sandbox.cpp). Runs protected.
void build_sandbox(lua_State* L);

// Compiles `size` bytes of text as a chunk on the compiler thread (expression depth capped) and
// pushes the function on `L`, or raises the syntax error on `L`.
void compile_chunk(lua_State* L, const char* text, std::size_t size, const char* chunk_name);

// Registry names of host tables.
inline constexpr const char* kRegGlobals = "quillmar.globals";   // backing global library
inline constexpr const char* kRegEnvMeta = "quillmar.env_meta";  // metatable of every scope
inline constexpr const char* kRegProxies = "quillmar.proxies";   // proxy -> backing table
inline constexpr const char* kRegChunk = "quillmar.chunk";       // the compiled strategy
inline constexpr const char* kRegModules = "quillmar.modules";   // name -> compiled module
inline constexpr const char* kRegModuleResults = "quillmar.module_results";  // per call
inline constexpr const char* kRegNextCache = "quillmar.next_cache";          // per call
inline constexpr const char* kRegFunctionNumbers = "quillmar.function_numbers";
inline constexpr const char* kRegThreadDepth = "quillmar.thread_depth";  // weak: thread -> depth

}  // namespace quillmar::lua_host
