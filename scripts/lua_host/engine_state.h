// Internal to the Lua host: the per-engine state shared by the allocator, the hook, the sandbox
// library and the pattern matcher. Not for use outside scripts/lua_host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <lua.hpp>
#include <span>
#include <thread>

#include "scripts/lua_host/limits.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

// The registry slots of the host's own values, reserved when the engine is built and reached by
// index (lua_rawgeti), never looked up by name.
enum class Slot : int {
    Globals,          // the backing global library
    EnvMeta,          // metatable of every scope
    Proxies,          // library proxy -> backing table
    Chunk,            // the compiled strategy
    Modules,          // module name -> compiled module
    ModuleResults,    // per call, made by the first require of the call
    NextCache,        // per call: the key order of the table `next` walks
    FunctionNumbers,  // light C function -> its place in the key order
    ThreadDepth,      // weak: coroutine -> its call depth
    Compiler,         // the compiler thread, kept alive
    GlobalsName,      // the string "_G", under which every scope holds itself
    Count
};

// A host type as registered: its metatable, kept in a registry slot.
struct HostTypeEntry {
    const void* type = nullptr;  // the HostType it was registered for
    int metatable_slot = 0;
    // The object `push_kept_host_object` made once, held in a slot so that it is never collected
    // and no other object can ever sit at its address.
    int kept_slot = 0;
    const void* kept_box = nullptr;
    // Methods found on first use (see `register_host_type`), and the table they are cached in.
    std::span<const HostMethod> lazy_methods;
    const void* methods_table = nullptr;
};
inline constexpr int kMaxHostTypes = 8;

// Small blocks by size class, for the objects every call makes and the collector frees by the
// hundred (scopes, closures, host objects): a free list per class instead of a trip through
// malloc. Blocks come from 64 KiB chunks that live until the engine is closed.
class BlockPool {
  public:
    static constexpr std::size_t kGrain = 16;     // keeps malloc's alignment
    static constexpr std::size_t kLargest = 256;  // larger blocks go to malloc

    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool();

    // A block of `bytes` (at most kLargest), or nullptr when memory is out.
    void* take(std::size_t bytes);
    // Returns a block `take` gave for the same `bytes`.
    void give(void* block, std::size_t bytes);
    static bool same_class(std::size_t a, std::size_t b) {
        return (a + kGrain - 1) / kGrain == (b + kGrain - 1) / kGrain;
    }

  private:
    struct FreeBlock {
        FreeBlock* next;
    };
    FreeBlock* free_[kLargest / kGrain + 1] = {};
    char* cursor_ = nullptr;  // the unused rest of the newest chunk
    char* end_ = nullptr;
    void* chunks_ = nullptr;  // each chunk's first word links to the one before
};

// A reading of a thread's CPU clock, at wall time `wall`, on `thread` (none before the first).
struct CpuClockReading {
    std::thread::id thread;
    timespec wall{};
    timespec cpu{};
};

struct EngineState {
    ScriptLimits limits;
    lua_State* main = nullptr;
    // A thread with no hook on which every chunk is compiled from a raised C call depth.
    lua_State* compiler = nullptr;

    // Allocator accounting and caps (bytes).
    std::size_t memory_used = 0;

    std::size_t string_header_bytes = 0;  // calibrated: size of a string object minus its text
    std::size_t hash_node_bytes = 0;      // calibrated: size of one node of a table's hash part
    std::size_t max_hash_part_bytes = 0;  // a hash part of `max_map_len` nodes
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
    // Entries a new scope is made with room for: what the chunk left in the hook scan's scope,
    // so that the chunk's definitions do not grow the table on every call.
    int scope_entries = 8;
    // Where `print` writes its lines.
    std::FILE* print_stream = stdout;

    // The hook's time budget, in CPU time of the calling thread.
    bool time_guard = false;
    std::uint64_t budget_ms = 0;
    timespec call_started{};      // wall clock
    timespec call_cpu_started{};  // the thread's CPU clock
    CpuClockReading cpu_reading;  // the last reading of that clock, reused for a millisecond

    BlockPool pool;
    int slots[static_cast<int>(Slot::Count)] = {};
    HostTypeEntry host_types[kMaxHostTypes] = {};
    int host_type_count = 0;
};

inline EngineState* engine_state(lua_State* L) {
    return *static_cast<EngineState**>(lua_getextraspace(L));
}

// Pushes the value of a slot.
inline void push_slot(lua_State* L, Slot slot) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, engine_state(L)->slots[static_cast<int>(slot)]);
}
// Pops the top value into a slot; never nil (a hole in the registry's array would make luaL_ref
// hand out a slot in use), false stands for none.
inline void set_slot(lua_State* L, Slot slot) {
    lua_rawseti(L, LUA_REGISTRYINDEX, engine_state(L)->slots[static_cast<int>(slot)]);
}

// The engine's allocator (allocator.cpp); `ud` is the EngineState.
void* engine_alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize);
// Measures the object sizes and offsets the allocator's caps and creation numbers rely on. Runs
// once on the new state, before the caps are armed.
void calibrate_allocator(lua_State* L, EngineState* s);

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
// Gives the full userdata whose memory `lua_touserdata` gave as `memory` the next creation number,
// as if it had just been made.
void renumber_userdata(EngineState* state, void* memory);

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

}  // namespace quillmar::lua_host
