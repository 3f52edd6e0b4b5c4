// The library a strategy sees: base, string, table, math, utf8 and coroutine, opened into
// host-owned tables and offered through read-only proxies, with every function that could hang,
// escape or break determinism replaced or wrapped.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/pattern_matcher.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

namespace {

// Builds the global table a script sees and holds the C functions behind it. build_sandbox opens
// Lua's own libraries, seeds the random generator, fills backing tables with copied, charged or
// replaced functions, and leaves the result in the registry for the scopes that modules run in. At
// run time the replacements share limits, call depth and the kill flag through engine_state.
// pairs, next and the numbering of library functions rest on one fixed key order and one heap
// sort. Protected calls and coroutines look at the kill flag when control comes back, so a killed
// call keeps unwinding.
constexpr lua_Integer kRandomSeed = 0;
// Flat charge for creating a coroutine, on top of what its own code costs: 500 creations cost
// 500000 operations before one of them runs.
constexpr std::uint64_t kCoroutineCharge = 1000;
constexpr std::size_t kMaxModuleBytes = 1 << 20;
// Sizes the two stack buffers in push_module_chunk, so a name must pass valid_module_name before
// it gets there.
constexpr std::size_t kMaxModuleName = 128;
// Only its address is used, as light userdata that stands in the results table while a module's
// chunk runs; sandbox_require recognises the mark by its type.
constexpr char kLoadingMark = 0;

std::uint64_t string_cap(lua_State* L) {
    return engine_state(L)->limits.max_string_bytes;
}
std::uint64_t array_cap(lua_State* L) {
    return engine_state(L)->limits.max_array_len;
}

// --- Read-only proxies -----------------------------------------------------------------------

int deny_write(lua_State* L) {
    return luaL_error(L, "attempt to modify a read-only table");
}

// Replaces the table at `index` by its proxy when it is one of the host's library proxies.
void push_backing(lua_State* L, int index) {
    // A proxy has no entries of its own, so lua_next or a raw read on it would find nothing. Any
    // other table is simply pushed again, so callers need not ask which case they had.
    lua_getfield(L, LUA_REGISTRYINDEX, kRegProxies);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushvalue(L, index);
    }
}

bool is_proxy(lua_State* L, int index) {
    lua_getfield(L, LUA_REGISTRYINDEX, kRegProxies);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    bool proxy = !lua_isnil(L, -1);
    lua_pop(L, 2);
    return proxy;
}

// Pushes a proxy of the table on top (which it pops): empty, reads through a locked metatable.
void make_proxy(lua_State* L) {
    // Absolute, because the pushes below would shift a relative index.
    int backing = lua_gettop(L);
    lua_newtable(L);
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, backing);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, deny_write);
    lua_setfield(L, -2, "__newindex");
    // With false here, getmetatable answers false and sandbox_setmetatable refuses, so a script
    // cannot fetch the backing table from the metatable or swap the metatable.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    // Maps proxy to backing table: push_backing uses the entry to read, is_proxy to refuse raw
    // writes.
    lua_getfield(L, LUA_REGISTRYINDEX, kRegProxies);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, backing);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    lua_remove(L, backing);
}

// --- Fixed visiting order of keys ------------------------------------------------------------

// Booleans, numbers, strings, then objects by type: tables, the library's own functions, the
// other functions, userdata, threads. Light userdata has no fixed order.
int key_rank(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TBOOLEAN:
            return 0;
        case LUA_TNUMBER:
            return 1;
        case LUA_TSTRING:
            return 2;
        case LUA_TTABLE:
            return 3;
        case LUA_TFUNCTION:
            // A light C function is a bare pointer, not an object with a creation number, so
            // object_number gives 0; such keys take rank 4 and are ordered by their library
            // number.
            return object_number(L, index) == 0 ? 4 : 5;
        case LUA_TUSERDATA:
            return 6;
        case LUA_TTHREAD:
            return 7;
        default:
            return -1;
    }
}

// The library's light C functions were numbered once, in name order, when it was built.
std::uint64_t library_function_number(lua_State* L, int index) {
    index = lua_absindex(L, index);
    lua_getfield(L, LUA_REGISTRYINDEX, kRegFunctionNumbers);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    // A function without a number reads as nil and becomes 0, which require_orderable_key takes as
    // a reason to refuse the key.
    auto number = static_cast<std::uint64_t>(lua_tointeger(L, -1));
    lua_pop(L, 2);
    return number;
}

// Objects are visited in the order the engine created them; addresses differ from run to run.
std::uint64_t key_number(lua_State* L, int index, int rank) {
    return rank == 4 ? library_function_number(L, index) : object_number(L, index);
}

// Strict order shared by the sort and by the binary search in sandbox_next, which must agree.
// Different ranks decide at once: false comes before 3, and 3 before "a".
bool key_less(lua_State* L, int a, int b) {
    int ra = key_rank(L, a);
    int rb = key_rank(L, b);
    if (ra != rb) return ra < rb;
    switch (ra) {
        case 0:
            return !lua_toboolean(L, a) && lua_toboolean(L, b);
        case 1:
            return lua_compare(L, a, b, LUA_OPLT) != 0;  // numbers: no metamethod
        case 2: {
            size_t la, lb;
            const char* pa = lua_tolstring(L, a, &la);
            const char* pb = lua_tolstring(L, b, &lb);
            // Bytes decide, then length: "Z" (90) comes before "a" (97), and "ab" before "abc".
            // Lua's own string comparison follows the C locale and could order the same keys
            // differently elsewhere.
            int c = std::memcmp(pa, pb, la < lb ? la : lb);
            return c < 0 || (c == 0 && la < lb);
        }
        default:
            return key_number(L, a, ra) < key_number(L, b, rb);
    }
}

// Must run on a key before key_less sees it; a key without rank or number would get an arbitrary
// place, and the order could change between runs.
void require_orderable_key(lua_State* L, int index) {
    const int rank = key_rank(L, index);
    if (rank < 0 || (rank == 4 && library_function_number(L, index) == 0))
        luaL_error(L, "table keys of this type cannot be visited in a fixed order");
}

// --- Sorting (heap sort: deterministic, no extra memory, no clock-seeded pivot) --------------

enum class SortOrder { Keys, LessThan, Comparator };

// What to sort and how, shared by the loads, stores and comparisons of one heap_sort. The two
// stack positions must be absolute, since the sort pushes values while it works.
struct SortTarget {
    int table;
    // True for the host's own key lists; false for a script's table, where table.sort honours
    // __index and __newindex.
    bool raw;
    SortOrder order;
    int comparator;
};

void sort_load(lua_State* L, const SortTarget& t, lua_Integer i) {
    if (t.raw)
        lua_rawgeti(L, t.table, i);
    else
        lua_geti(L, t.table, i);
}

void sort_store(lua_State* L, const SortTarget& t, lua_Integer i) {
    if (t.raw)
        lua_rawseti(L, t.table, i);
    else
        lua_seti(L, t.table, i);
}

// Comparisons of the sort come through here, so charging for the two loads lets the operation
// limit stop a long sort midway.
bool sort_less(lua_State* L, const SortTarget& t, lua_Integer i, lua_Integer j) {
    charge_operations(L, 2);
    sort_load(L, t, i);
    sort_load(L, t, j);
    bool less;
    switch (t.order) {
        case SortOrder::Keys:
            less = key_less(L, -2, -1);
            break;
        case SortOrder::LessThan:
            less = lua_compare(L, -2, -1, LUA_OPLT) != 0;
            break;
        default:
            // The comparator goes below its two operands and lua_call pops all three, which is why
            // this branch returns before the shared lua_pop.
            lua_pushvalue(L, t.comparator);
            lua_insert(L, -3);
            lua_call(L, 2, 1);
            less = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            return less;
    }
    lua_pop(L, 2);
    return less;
}

// The value loaded last lies on top and is stored first. With 5 at i and 9 at j the stack holds 5,
// 9, so i receives 9 and j then receives 5.
void sort_swap(lua_State* L, const SortTarget& t, lua_Integer i, lua_Integer j) {
    sort_load(L, t, i);
    sort_load(L, t, j);
    sort_store(L, t, i);
    sort_store(L, t, j);
}

// Restores the heap below `root`, given that both subtrees are heaps already. Positions start at
// 1, so the children of 3 are 6 and 7. Whatever a comparator answers, only positions up to `end`
// are touched: an inconsistent one spoils the order but cannot lead the sort out of the array.
void sift_down(lua_State* L, const SortTarget& t, lua_Integer root, lua_Integer end) {
    for (lua_Integer child = 2 * root; child <= end; child = 2 * root) {
        lua_Integer largest = root;
        if (sort_less(L, t, largest, child)) largest = child;
        if (child + 1 <= end && sort_less(L, t, largest, child + 1)) largest = child + 1;
        if (largest == root) return;
        sort_swap(L, t, root, largest);
        root = largest;
    }
}

// The first loop builds a heap with the largest element at 1, starting at n / 2 because later
// positions have no children; the second moves that element to the end and shrinks the heap. {2,
// 3, 1} becomes {3, 2, 1}, is swapped to {1, 2, 3}, sifted to {2, 1, 3} and swapped to {1, 2, 3}.
void heap_sort(lua_State* L, const SortTarget& t, lua_Integer n) {
    for (lua_Integer start = n / 2; start >= 1; --start) sift_down(L, t, start, n);
    for (lua_Integer end = n; end > 1; --end) {
        sort_swap(L, t, 1, end);
        sift_down(L, t, 1, end - 1);
    }
}

// Pushes an array of the keys of the table at `index` in the fixed visiting order.
void push_sorted_keys(lua_State* L, int index) {
    index = lua_absindex(L, index);
    lua_Integer n = 0;
    lua_pushnil(L);
    // This pass only checks and counts, so a key without an order raises, and the charge is taken,
    // before the key array is allocated.
    while (lua_next(L, index) != 0) {
        // Dropping the value leaves the key on top, where the next lua_next expects it.
        lua_pop(L, 1);
        require_orderable_key(L, -1);
        ++n;
    }
    charge_operations(L, static_cast<std::uint64_t>(n));
    lua_createtable(L, static_cast<int>(n), 0);
    int keys = lua_gettop(L);
    lua_Integer i = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawseti(L, keys, ++i);
    }
    heap_sort(L, SortTarget{keys, true, SortOrder::Keys, 0}, n);
}

// Iterator behind pairs. Upvalue 1 is the sorted key list, 2 the table that is read, 3 the last
// position used; the arguments a for loop passes are ignored. The list is a snapshot: keys added
// during the loop are not visited, and keys cleared meanwhile are skipped.
int pairs_step(lua_State* L) {
    lua_Integer pos = lua_tointeger(L, lua_upvalueindex(3));
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, lua_upvalueindex(1)));
    while (pos < n) {
        ++pos;
        lua_rawgeti(L, lua_upvalueindex(1), pos);
        lua_pushvalue(L, -1);
        lua_rawget(L, lua_upvalueindex(2));
        if (!lua_isnil(L, -1)) {
            lua_pushinteger(L, pos);
            lua_replace(L, lua_upvalueindex(3));
            return 2;
        }
        lua_pop(L, 2);
    }
    // Records the end, so a further call answers nil without walking over cleared keys again.
    lua_pushinteger(L, pos);
    lua_replace(L, lua_upvalueindex(3));
    lua_pushnil(L);
    return 1;
}

int sandbox_pairs(lua_State* L) {
    luaL_checkany(L, 1);
    // A __pairs metamethod takes over entirely: its results, cut or padded to three, go back
    // without the fixed order.
    if (luaL_getmetafield(L, 1, "__pairs") != LUA_TNIL) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 3);
        return 3;
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    // The backing table is used only for reading keys and values; the script gets its own argument
    // back as the second result.
    push_backing(L, 1);      // 2
    push_sorted_keys(L, 2);  // 3
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, pairs_step, 3);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// next(t, k) in the same order as pairs. A traversal that starts with nil takes the smallest key
// by a linear scan; the first later step sorts the keys once and keeps them for the traversal.
int sandbox_next(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    push_backing(L, 1);  // 3
    if (lua_isnil(L, 2)) {
        // Forgets the keys of an earlier traversal, which may no longer match the table.
        lua_pushnil(L);
        lua_setfield(L, LUA_REGISTRYINDEX, kRegNextCache);
        bool found = false;
        lua_pushnil(L);  // best key at 4 once found
        lua_pushnil(L);
        while (lua_next(L, 3) != 0) {
            lua_pop(L, 1);
            require_orderable_key(L, -1);
            if (!found || key_less(L, -1, 4)) {
                lua_pushvalue(L, -1);
                lua_replace(L, 4);
                found = true;
            }
        }
        if (!found) return 1;  // nil
        lua_pushvalue(L, 4);
        lua_rawget(L, 3);
        return 2;
    }
    require_orderable_key(L, 2);
    lua_getfield(L, LUA_REGISTRYINDEX, kRegNextCache);  // 4
    bool fresh = false;
    if (lua_istable(L, 4)) {
        lua_getfield(L, 4, "t");
        // There is one slot for kept keys, so they count only if they belong to this very table; a
        // call for another table in between replaces them.
        fresh = lua_rawequal(L, -1, 3) != 0;
        lua_pop(L, 1);
    }
    if (!fresh) {
        lua_createtable(L, 0, 2);
        lua_replace(L, 4);
        lua_pushvalue(L, 3);
        lua_setfield(L, 4, "t");
        push_sorted_keys(L, 3);
        lua_setfield(L, 4, "k");
        lua_pushvalue(L, 4);
        lua_setfield(L, LUA_REGISTRYINDEX, kRegNextCache);
    }
    lua_getfield(L, 4, "k");  // 5
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, 5));
    // Finds the first kept key not less than the given one. With keys 10, 20, 30 and k = 20, mid 2
    // sets hi to 2 and mid 1 sets lo to 2. Position 2 is the key itself, so the walk goes on at 3
    // and returns 30.
    lua_Integer lo = 1, hi = n + 1;
    while (lo < hi) {
        lua_Integer mid = lo + (hi - lo) / 2;
        lua_rawgeti(L, 5, mid);
        bool before = key_less(L, -1, 2);
        lua_pop(L, 1);
        if (before)
            lo = mid + 1;
        else
            hi = mid;
        charge_operations(L, 1);
    }
    if (lo <= n) {
        lua_rawgeti(L, 5, lo);
        if (lua_rawequal(L, -1, 2)) ++lo;
        lua_pop(L, 1);
    }
    // Keys cleared since the list was made have no value and are passed over, so a loop may set
    // entries to nil as it goes.
    for (; lo <= n; ++lo) {
        lua_rawgeti(L, 5, lo);
        lua_pushvalue(L, -1);
        lua_rawget(L, 3);
        if (!lua_isnil(L, -1)) return 2;
        lua_pop(L, 2);
    }
    lua_pushnil(L);
    return 1;
}

// --- Protected calls that cannot swallow a kill ----------------------------------------------

// The continuation context keeps the thread's call depth at entry (to restore after an error,
// which fires no return events) and the number of extra values below the results.
lua_KContext pcall_context(lua_State* L, int extra) {
    // Packs both into the one integer Lua carries across a yield. Depth 5 with 2 extra values
    // gives 6 * 4 + 2 = 26, from which finish_pcall recovers 26 / 4 - 1 = 5 and 26 % 4 = 2;
    // `extra` must therefore stay below 4.
    return static_cast<lua_KContext>(engine_state(L)->depth + 1) * 4 + extra;
}

// Common end of pcall and xpcall: called directly when the function came back without yielding,
// and by Lua as the continuation when it had yielded.
int finish_pcall(lua_State* L, int status, lua_KContext context) {
    EngineState* s = engine_state(L);
    // Comes before the status is looked at: a kill arrives as an error, and turning it into false
    // and a message would let the script carry on.
    if (s->killed) raise_kill(L);
    if (status != LUA_OK && status != LUA_YIELD) {
        s->depth = static_cast<int>(context / 4) - 1;
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    // Above the extra values lie true and the function's results, however many there are.
    return lua_gettop(L) - static_cast<int>(context % 4);
}

int sandbox_pcall(lua_State* L) {
    luaL_checkany(L, 1);
    // Placed below the function, true already precedes the results on success. With two arguments
    // the stack is true, f, a, b, and 4 - 2 = 2 arguments are passed.
    lua_pushboolean(L, 1);
    lua_insert(L, 1);
    lua_KContext context = pcall_context(L, 0);
    int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, context, finish_pcall);
    return finish_pcall(L, status, context);
}

// The message handler of xpcall. Lua calls it while raising, and a kill is raised from inside
// the hook, where hooks are off: the script's handler must not run then, or nothing could stop
// a loop in it.
int guarded_message_handler(lua_State* L) {
    if (engine_state(L)->killed) return 1;  // the error value as it is
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

int sandbox_xpcall(lua_State* L) {
    int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, guarded_message_handler, 1);
    lua_replace(L, 2);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    // Turns f, handler, args, true, f into f, handler, true, f, args. The first two are the extra
    // values that finish_pcall leaves out, and the handler keeps the index 2 that lua_pcallk is
    // given.
    lua_rotate(L, 3, 2);
    lua_KContext context = pcall_context(L, 2);
    int status = lua_pcallk(L, n - 2, LUA_MULTRET, 2, context, finish_pcall);
    return finish_pcall(L, status, context);
}

// --- Coroutines ------------------------------------------------------------------------------

int stored_thread_depth(lua_State* L, lua_State* co) {
    lua_getfield(L, LUA_REGISTRYINDEX, kRegThreadDepth);
    // lua_pushthread pushes a thread only on its own stack, hence the move to L. A coroutine
    // without an entry, such as a new one, reads as depth 0.
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    lua_rawget(L, -2);
    int depth = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 2);
    return depth;
}

// With `keep` false the entry is deleted: only a coroutine that yielded can go on, so a finished
// or failed one leaves nothing in the table.
void store_thread_depth(lua_State* L, lua_State* co, int depth, bool keep) {
    lua_getfield(L, LUA_REGISTRYINDEX, kRegThreadDepth);
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    if (keep)
        lua_pushinteger(L, depth);
    else
        lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Resumes `co` with `narg` values from L. Call depth is kept per thread: the resumer's depth is
// restored afterwards and the coroutine's own depth is kept for its next resume.
int resume_coroutine(lua_State* L, lua_State* co, int narg) {
    EngineState* s = engine_state(L);
    if (s->killed) raise_kill(L);
    // Each nested resume runs inside the previous lua_resume and uses more of the C stack, so the
    // depth needs a bound of its own.
    if (s->coroutine_nesting >= kMaxCoroutineNesting)
        kill_call(L, "coroutine nesting limit exceeded");
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    int co_depth = stored_thread_depth(L, co);
    int saved_depth = s->depth;
    lua_State* saved_thread = s->current_thread;
    // Until control comes back, the shared state describes `co`. lua_resume reports an error as a
    // status instead of raising it through this frame, so the restoring lines below run after a
    // failure too.
    s->depth = co_depth;
    s->current_thread = co;
    ++s->coroutine_nesting;
    lua_xmove(L, co, narg);
    int nres = 0;
    int status = lua_resume(co, L, narg, &nres);
    co_depth = s->depth;
    --s->coroutine_nesting;
    s->current_thread = saved_thread;
    s->depth = saved_depth;
    // Checked after the state is restored and before results are handed out, so a kill inside the
    // coroutine goes on through its resumer.
    if (s->killed) raise_kill(L);
    if (status == LUA_OK || status == LUA_YIELD) {
        store_thread_depth(L, co, co_depth, status == LUA_YIELD);
        // One slot more than the results, for the true that sandbox_resume puts before them.
        if (!lua_checkstack(L, nres + 1)) {
            lua_pop(co, nres);
            lua_pushliteral(L, "too many results to resume");
            return -1;
        }
        lua_xmove(co, L, nres);
        return nres;
    }
    store_thread_depth(L, co, 0, false);
    // On failure the single error value moves to L, and -1 tells the caller that it is on top.
    lua_xmove(co, L, 1);
    return -1;
}

// Runs lua_resetthread on `co` (its pending to-be-closed variables run) under the same
// bookkeeping as a resume.
int reset_coroutine(lua_State* L, lua_State* co) {
    EngineState* s = engine_state(L);
    if (s->killed) raise_kill(L);  // a killed thread would run its closers with hooks off
    if (s->coroutine_nesting >= kMaxCoroutineNesting)
        kill_call(L, "coroutine nesting limit exceeded");
    int saved_depth = s->depth;
    lua_State* saved_thread = s->current_thread;
    s->depth = 0;
    s->current_thread = co;
    ++s->coroutine_nesting;
    int status = lua_resetthread(co);
    --s->coroutine_nesting;
    s->current_thread = saved_thread;
    s->depth = saved_depth;
    if (s->killed) raise_kill(L);
    return status;
}

int sandbox_create(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // A new thread starts the hook's countdown afresh; charge what it could run uncounted.
    charge_operations(L, kCoroutineCharge);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    return 1;
}

int sandbox_resume(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co != nullptr, 1, "coroutine");
    int r = resume_coroutine(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    // Puts true below the results: with r = 2 it goes to -3, and three values are returned.
    lua_insert(L, -(r + 1));
    return r + 1;
}

int wrapped_coroutine(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = resume_coroutine(L, co, lua_gettop(L));
    if (r >= 0) return r;
    int status = lua_status(co);
    // A coroutine that died of an error may have to-be-closed variables pending; resetting runs
    // them and leaves the final error value. Resuming a finished coroutine fails with its status
    // still LUA_OK, so that case keeps the message already on L.
    if (status != LUA_OK && status != LUA_YIELD) {
        status = reset_coroutine(L, co);
        lua_xmove(co, L, 1);
    }
    // Text messages get the caller's position in front, as with Lua's own coroutine.wrap. Other
    // error values pass unchanged, and no string is built after memory ran out.
    if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int sandbox_wrap(lua_State* L) {
    // Leaves the new thread on top, ready to become the closure's upvalue, and brings the type
    // check and the creation charge along.
    sandbox_create(L);
    lua_pushcclosure(L, wrapped_coroutine, 1);
    return 1;
}

int sandbox_close(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co != nullptr, 1, "coroutine");
    lua_Debug ar;
    int status = lua_status(co);
    if (co == L) return luaL_error(L, "cannot close a running coroutine");
    // LUA_OK with a live frame means the coroutine has resumed another one and waits for it. A
    // suspended coroutine has the status LUA_YIELD, and a new or finished one has no frame.
    if (status == LUA_OK && lua_getstack(co, 0, &ar) > 0)
        return luaL_error(L, "cannot close a normal coroutine");
    status = reset_coroutine(L, co);
    if (status == LUA_OK) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_xmove(co, L, 1);
    return 2;
}

// --- Text and output -------------------------------------------------------------------------

int sandbox_tostring(lua_State* L) {
    luaL_checkany(L, 1);
    push_display_string(L, 1);
    return 1;
}

int sandbox_print(lua_State* L) {
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        push_display_string(L, i);
        size_t len;
        const char* text = lua_tolstring(L, -1, &len);
        // Charged even when output is muted, and __tostring has run too, so muting does not change
        // a script's operation count. A text of 40 bytes costs 40 / 16 + 1 = 3.
        charge_operations(L, len / 16 + 1);
        if (!engine_state(L)->print_muted) {
            if (i > 1) std::fputc('\t', engine_state(L)->print_stream);
            std::fwrite(text, 1, len, engine_state(L)->print_stream);
        }
        lua_pop(L, 1);
    }
    if (!engine_state(L)->print_muted) std::fputc('\n', engine_state(L)->print_stream);
    return 0;
}

int sandbox_rawset(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    // lua_rawset bypasses __newindex, which is what refuses ordinary assignments to a proxy, so
    // the test is made by hand here.
    if (is_proxy(L, 1)) return luaL_error(L, "attempt to modify a read-only table");
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

int sandbox_setmetatable(lua_State* L) {
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
    // Only an absent field gives LUA_TNIL; the false that the proxies carry counts as present and
    // locks them.
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return luaL_error(L, "cannot change a protected metatable");
    if (t == LUA_TTABLE) {
        // Finalizers run outside every hook, so a loop in one could never be stopped.
        lua_pushliteral(L, "__gc");
        // Lua marks a table for finalization only if __gc is there when the metatable is set; a
        // field added later has no effect, so this is the moment to look.
        lua_rawget(L, 2);
        if (!lua_isnil(L, -1))
            return luaL_error(L, "__gc metamethods are not allowed in strategies");
        lua_pop(L, 1);
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// --- Bounded string functions ----------------------------------------------------------------

int sandbox_rep(lua_State* L) {
    size_t l, lsep;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0 || l + lsep == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    std::uint64_t cap = string_cap(L);
    std::uint64_t count = static_cast<std::uint64_t>(n);
    // Bounds the count before it is multiplied. cap + 1 is the largest count that can still fit:
    // an empty string with a separator of one byte then gives exactly cap bytes.
    if (count > cap + 1) kill_call(L, "string length limit exceeded");
    // For ('ab'):rep(3, '-') this is 3 * 2 + 2 * 1 = 8; the separator stands only between copies.
    std::uint64_t total = count * l + (count - 1) * lsep;
    if (total > cap) kill_call(L, "string length limit exceeded");
    charge_operations(L, total / 16 + 1);
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, total);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::memcpy(p, s, l);
        p += l;
        if (i + 1 < count && lsep > 0) {
            std::memcpy(p, sep, lsep);
            p += lsep;
        }
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

// string.format with %s through the host's tostring (no addresses), %p refused, and the result
// held to the string cap before the work starts.
int sandbox_format(lua_State* L) {
    size_t fmt_len;
    const char* fmt = luaL_checklstring(L, 1, &fmt_len);
    const char* end = fmt + fmt_len;
    int arg = 1;
    // Lower bound of the result's length: literal characters plus %s arguments printed in full.
    // format('%s=%d', 'abc', 5) reaches 3 + 1 = 4 with 2 conversions and is charged (4 + 128) / 16
    // + 1 = 9.
    std::uint64_t least = 0;
    std::uint64_t conversions = 0;
    for (const char* p = fmt; p < end; ++p) {
        if (*p != '%') {
            ++least;
            continue;
        }
        if (++p < end && *p == '%') {
            ++least;
            continue;
        }
        bool precision = false;
        // Skips flags, width and precision. Only the dot is remembered, because %.3s cuts its
        // argument and the full length must then not be counted.
        while (p < end && std::strchr("-+ #0123456789.", *p) != nullptr) {
            if (*p == '.') precision = true;
            ++p;
        }
        if (p >= end) break;  // Lua reports the malformed conversion
        ++arg;
        ++conversions;
        if (*p == 'p') return luaL_error(L, "invalid conversion '%%p' to 'format'");
        // The argument is replaced in place, so the original format meets a finished string and
        // has no object to print. A missing argument is left for it to report.
        if (*p == 's' && arg <= lua_gettop(L)) {
            push_display_string(L, arg);
            lua_replace(L, arg);
            if (!precision) least += lua_rawlen(L, arg);
        }
    }
    if (least > string_cap(L)) kill_call(L, "string length limit exceeded");
    charge_operations(L, (least + conversions * 64) / 16 + 1);
    // Runs in this same frame and so sees the converted arguments. This suits originals without
    // upvalues of their own, since upvalue 1 here is the original itself.
    lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
    return original(L);
}

// Library functions whose work is linear in their string arguments: charged, then run as is.
int charged_by_strings(lua_State* L) {
    std::uint64_t bytes = 0;
    int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i)
        if (lua_type(L, i) == LUA_TSTRING) bytes += lua_rawlen(L, i);
    // s:sub(1, 10) on a string of 160 bytes costs 160 / 16 + 3 + 1 = 14.
    charge_operations(L, bytes / 16 + static_cast<std::uint64_t>(n) + 1);
    lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
    return original(L);
}

// --- Bounded table functions -----------------------------------------------------------------

lua_Integer length_of(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TTABLE);
    // Honours __len, so the number may come from script code and need not match the entries.
    return luaL_len(L, index);
}

void check_array_count(lua_State* L, lua_Integer count) {
    // A count equal to the cap passes; a larger one ends the call through kill_call instead of
    // raising an ordinary argument error.
    if (count > static_cast<lua_Integer>(array_cap(L))) kill_call(L, "array length limit exceeded");
}

int sandbox_insert(lua_State* L) {
    lua_Integer e = length_of(L, 1) + 1;
    lua_Integer pos;
    switch (lua_gettop(L)) {
        case 2:
            pos = e;
            break;
        case 3: {
            pos = luaL_checkinteger(L, 2);
            // One unsigned test covers both ends: 0 wraps to a huge number and fails, as negative
            // positions do. For a table of 3, e is 4 and positions 1 to 4 pass.
            luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2,
                          "position out of bounds");
            break;
        }
        default:
            return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    check_array_count(L, e);
    charge_operations(L, static_cast<std::uint64_t>(e - pos) + 1);
    // Goes from the top down, so no element is overwritten before it is copied. Inserting at 2 in
    // a table of 3 copies 3 to 4, then 2 to 3, for a charge of 3.
    for (lua_Integer i = e; i > pos; i--) {
        lua_geti(L, 1, i - 1);
        lua_seti(L, 1, i);
    }
    lua_seti(L, 1, pos);
    return 0;
}

int sandbox_remove(lua_State* L) {
    lua_Integer size = length_of(L, 1);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    // pos == size skips the test so that an empty table, with size 0 and pos 0, is accepted;
    // otherwise 1 to size + 1 are valid.
    if (pos != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 2,
                      "position out of bounds");
    if (size > pos) charge_operations(L, static_cast<std::uint64_t>(size - pos));
    // The removed value stays on the stack below the shifting and is the result.
    lua_geti(L, 1, pos);
    for (; pos < size; pos++) {
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

int sandbox_move(lua_State* L) {
    lua_Integer f = luaL_checkinteger(L, 2);
    lua_Integer e = luaL_checkinteger(L, 3);
    lua_Integer t = luaL_checkinteger(L, 4);
    int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, tt, LUA_TTABLE);
    if (e >= f) {
        // Keeps e - f + 1 from overflowing, which it could do only for f of 0 or less; the next
        // check does the same for the last destination index.
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        check_array_count(L, n);
        charge_operations(L, static_cast<std::uint64_t>(n));
        // Copying upwards is wrong only if the destination starts inside the source range of the
        // same table: moving 1..3 to 2 would spread element 1 over 2 to 4. The other branch copies
        // 3 to 4, 2 to 3, then 1 to 2.
        if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < n; i++) {
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        } else {
            for (lua_Integer i = n - 1; i >= 0; i--) {
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        }
    }
    lua_pushvalue(L, tt);
    return 1;
}

int sandbox_unpack(lua_State* L) {
    lua_Integer i = luaL_optinteger(L, 2, 1);
    lua_Integer e = luaL_opt(L, luaL_checkinteger, 3, luaL_len(L, 1));
    if (i > e) return 0;
    // One less than the number of values, computed unsigned so that even the widest range does not
    // overflow; the missing 1 is added after the cap check, when it can no longer wrap.
    lua_Unsigned n = static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(i);
    if (n >= array_cap(L)) kill_call(L, "array length limit exceeded");
    ++n;
    if (!lua_checkstack(L, static_cast<int>(n))) return luaL_error(L, "too many results to unpack");
    charge_operations(L, n);
    // The last element is loaded apart, so i never steps past the largest integer.
    for (; i < e; i++) lua_geti(L, 1, i);
    lua_geti(L, 1, e);
    return static_cast<int>(n);
}

int sandbox_concat(lua_State* L) {
    lua_Integer last = length_of(L, 1);
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    if (i <= last) {
        check_array_count(L, last - i + 1);
        charge_operations(L, static_cast<std::uint64_t>(last - i + 1));
    }
    std::uint64_t cap = string_cap(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (; i <= last; i++) {
        lua_geti(L, 1, i);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "invalid value (at index %I) in table for 'concat'",
                              static_cast<LUAI_UACINT>(i));
        luaL_addvalue(&b);
        if (i < last) luaL_addlstring(&b, sep, lsep);
        // Checked after every element, so the buffer passes the cap by at most one element and one
        // separator before the call ends.
        if (b.n > cap) kill_call(L, "string length limit exceeded");
    }
    charge_operations(L, b.n / 16);
    luaL_pushresult(&b);
    return 1;
}

int sandbox_sort(lua_State* L) {
    lua_Integer n = length_of(L, 1);
    if (n > 1) {
        check_array_count(L, n);
        SortTarget target{1, false, SortOrder::LessThan, 0};
        if (!lua_isnoneornil(L, 2)) {
            luaL_checktype(L, 2, LUA_TFUNCTION);
            target.order = SortOrder::Comparator;
            target.comparator = 2;
        }
        // Fixes the comparator at index 2, or nil in its place, and drops further arguments.
        lua_settop(L, 2);
        heap_sort(L, target, n);
    }
    return 0;
}

// math.randomseed() without a seed restarts the fixed sequence instead of reading the clock.
int sandbox_randomseed(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    // Only the original function is on the stack, so the script gave no argument. It is run by
    // lua_call, not as a bare C function, because Lua keeps the generator's state in its upvalue.
    if (lua_gettop(L) == 1) {
        lua_pushinteger(L, kRandomSeed);
        lua_call(L, 1, 0);
    } else {
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, 0);
    }
    return 0;
}

// --- require ---------------------------------------------------------------------------------

bool valid_module_name(const char* name, size_t len) {
    // Dots may only separate non-empty parts: 'lib.util' passes, while '.util', 'lib.' and
    // 'lib..util' do not. A slash fails the character test below.
    if (len == 0 || len > kMaxModuleName || name[0] == '.' || name[len - 1] == '.') return false;
    for (size_t i = 0; i < len; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        // name[i + 1] is readable even at the last character, since a Lua string ends in a zero
        // byte.
        if (!ok || (c == '.' && name[i + 1] == '.')) return false;
    }
    return true;
}

// Pushes the text of `path` (relative to the working directory, which it must not leave) as a
// full userdata and returns its size.
size_t push_module_text(lua_State* L, const char* name, const char* path) {
    char cwd[PATH_MAX];
    char resolved[PATH_MAX];
    struct stat st {};
    // realpath follows symbolic links, so the directory test below judges where the file really
    // is. Only a regular file passes; opening a FIFO, for example, could block.
    if (getcwd(cwd, sizeof cwd) == nullptr || realpath(path, resolved) == nullptr ||
        stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
        luaL_error(L, "module '%s' not found: no file '%s'", name, path);
    size_t cwd_len = std::strlen(cwd);
    bool inside =
        std::strncmp(resolved, cwd, cwd_len) == 0 && (resolved[cwd_len] == '/' || cwd_len == 1);
    if (!inside) luaL_error(L, "module '%s' is outside the working directory", name);
    size_t size = static_cast<size_t>(st.st_size);
    if (size > kMaxModuleBytes) luaL_error(L, "module '%s' is too large", name);
    charge_operations(L, size / 16 + 1);
    // Memory owned by Lua is left to the collector if an error is raised later. The allocation
    // comes before fopen because it can raise too, which would leave the file open.
    void* text = lua_newuserdatauv(L, size + 1, 0);
    std::FILE* file = std::fopen(resolved, "rb");
    if (file == nullptr) luaL_error(L, "module '%s' cannot be read", name);
    size_t got = std::fread(text, 1, size, file);
    std::fclose(file);  // closed before anything else can raise
    // Also catches a file that became shorter after stat.
    if (got != size) luaL_error(L, "module '%s' cannot be read", name);
    return size;
}

// The module's compiled chunk, compiled once per engine.
void push_module_chunk(lua_State* L, const char* name, size_t len) {
    lua_getfield(L, LUA_REGISTRYINDEX, kRegModules);
    lua_pushlstring(L, name, len);
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    char path[kMaxModuleName + 8];
    char chunk_name[kMaxModuleName + 2];
    // 'lib.util' becomes 'lib/util.lua'; the 5 bytes copied next include the terminator. The
    // longest name needs 128 + 5 bytes here and 1 + 128 + 1 in chunk_name.
    for (size_t i = 0; i < len; ++i) path[i] = name[i] == '.' ? '/' : name[i];
    std::memcpy(path + len, ".lua", 5);
    // A leading '=' makes Lua show the rest unchanged as the source name in messages.
    chunk_name[0] = '=';
    std::memcpy(chunk_name + 1, name, len + 1);
    size_t size = push_module_text(L, name, path);
    // The text stays on the stack while it is compiled, so the collector cannot free it; it is
    // removed right after.
    compile_chunk(L, static_cast<const char*>(lua_touserdata(L, -1)), size, chunk_name);
    lua_remove(L, -2);
    lua_pushlstring(L, name, len);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

// A module runs at most once per script call, in a scope of its own, and its result is kept
// for that call only: nothing it holds can carry state into the next call.
int sandbox_require(lua_State* L) {
    size_t len;
    const char* name = luaL_checklstring(L, 1, &len);
    if (!valid_module_name(name, len))
        return luaL_error(L, "module name '%s' is not allowed (letters, digits, '_', '-' and '.')",
                          name);
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, kRegModuleResults);  // 2
    lua_pushvalue(L, 1);
    lua_rawget(L, 2);
    // If a requires b and b requires a, the second request for a finds the mark and raises instead
    // of recursing.
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA)
        return luaL_error(L, "module '%s' requires itself", name);
    // Only nil means that the module has not run; a stored false is returned as a result.
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    push_module_chunk(L, name, len);  // 3
    lua_pushvalue(L, 1);
    lua_pushlightuserdata(L, const_cast<char*>(&kLoadingMark));
    lua_rawset(L, 2);
    // The module's own _ENV: its assignments to globals land here, and names it lacks are read
    // through the metatable. Upvalue 1 of a loaded chunk is its _ENV, so the cached chunk gets a
    // new scope for each run.
    lua_createtable(L, 0, 4);
    lua_getfield(L, LUA_REGISTRYINDEX, kRegEnvMeta);
    lua_setmetatable(L, -2);
    lua_setupvalue(L, 3, 1);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    // A nil result would look like a module that had not run, so true is kept instead.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushboolean(L, 1);
    }
    lua_pushvalue(L, 1);
    lua_pushvalue(L, -2);
    lua_rawset(L, 2);
    return 1;
}

// --- Assembly --------------------------------------------------------------------------------

struct Replacement {
    const char* name;
    lua_CFunction function;
};

void copy_field(lua_State* L, int from, int to, const char* name) {
    lua_getfield(L, from, name);
    lua_setfield(L, to, name);
}

// Builds the backing table of library `lib` (on the stack at `from`) without `removed`, with
// `replaced`, and the names in `charged` wrapped by the string-length charge. Pushes its proxy.
void push_library_proxy(lua_State* L, int from, std::initializer_list<const char*> removed,
                        std::initializer_list<Replacement> replaced,
                        std::initializer_list<const char*> charged) {
    from = lua_absindex(L, from);
    lua_newtable(L);
    int to = lua_gettop(L);
    lua_pushnil(L);
    // Works on a copy, so the table Lua opened stays whole and supplies the originals to the
    // wrappers below.
    while (lua_next(L, from) != 0) {
        // The key is doubled because lua_rawset consumes one copy and lua_next needs the other.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, to);
    }
    for (const char* name : removed) {
        lua_pushnil(L);
        lua_setfield(L, to, name);
    }
    for (const char* name : charged) {
        lua_getfield(L, from, name);
        lua_pushcclosure(L, charged_by_strings, 1);
        lua_setfield(L, to, name);
    }
    for (const Replacement& r : replaced) {
        lua_getfield(L, from, r.name);  // the original, for wrappers that call it
        lua_pushcclosure(L, r.function, 1);
        lua_setfield(L, to, r.name);
    }
    make_proxy(L);
}

void open_library(lua_State* L, const char* name, lua_CFunction open) {
    // The final 0 keeps Lua from setting a global; the library table stays on the stack for
    // build_sandbox.
    luaL_requiref(L, name, open, 0);
}

}  // namespace

// Turns a value into text for tostring, print and %s. luaL_tolstring would show addresses for
// tables and functions, which differ from run to run, so it serves only the plain types; the
// others yield __tostring, a __name string or the type name.
void push_display_string(lua_State* L, int index) {
    index = lua_absindex(L, index);
    if (luaL_callmeta(L, index, "__tostring")) {
        if (!lua_isstring(L, -1)) luaL_error(L, "'__tostring' must return a string");
        return;
    }
    switch (lua_type(L, index)) {
        case LUA_TNUMBER:
        case LUA_TSTRING:
        case LUA_TBOOLEAN:
        case LUA_TNIL:
            luaL_tolstring(L, index, nullptr);
            return;
        default: {
            int name_type = luaL_getmetafield(L, index, "__name");
            if (name_type == LUA_TSTRING) return;
            // An absent field pushes nothing, so only a __name that is not a string has to be
            // popped.
            if (name_type != LUA_TNIL) lua_pop(L, 1);
            lua_pushstring(L, luaL_typename(L, index));
        }
    }
}

// Calls the function in upvalue 1 after charging the length of its text arguments: reading a
// number out of a long text (tonumber, '...' + 1) is work done in C that one instruction starts.
int charged_by_text_length(lua_State* L) {
    const int arguments = lua_gettop(L);
    std::uint64_t bytes = 0;
    // Two arguments cover both operands of an operator, or the text and base of tonumber. 4000
    // digits cost 250; fewer than 16 bytes cost nothing extra.
    for (int i = 1; i <= arguments && i <= 2; ++i)
        if (lua_type(L, i) == LUA_TSTRING) bytes += lua_rawlen(L, i);
    charge_operations(L, bytes / 16);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, arguments, LUA_MULTRET);
    return lua_gettop(L);
}

// The string metatable's arithmetic converts its operands from text: charged the same way.
void charge_string_arithmetic(lua_State* L, int metatable) {
    for (const char* name :
         {"__add", "__sub", "__mul", "__mod", "__pow", "__div", "__idiv", "__unm"}) {
        if (lua_getfield(L, metatable, name) != LUA_TFUNCTION) {
            lua_pop(L, 1);
            continue;
        }
        lua_pushcclosure(L, charged_by_text_length, 1);
        lua_setfield(L, metatable, name);
    }
}

// Gives the light C function at `index` the next number unless it has one.
void number_function(lua_State* L, int numbers, int index, lua_Integer& last) {
    index = lua_absindex(L, index);
    // Other functions carry an object number already, and values that are not functions need none
    // here.
    if (lua_type(L, index) != LUA_TFUNCTION || object_number(L, index) != 0) return;
    lua_pushvalue(L, index);
    const bool known = lua_rawget(L, numbers) != LUA_TNIL;
    lua_pop(L, 1);
    if (known) return;
    lua_pushvalue(L, index);
    lua_pushinteger(L, ++last);
    lua_rawset(L, numbers);
}

// Numbers every light C function a script can reach, so that such keys have a fixed order too:
// the library's in name order, then the iterators that ipairs and utf8.codes return.
void number_library_functions(lua_State* L, int globals) {
    const int top = lua_gettop(L);
    lua_newtable(L);
    const int numbers = lua_gettop(L);
    lua_Integer last = 0;
    // Global and library names are strings, so they can be sorted before any function has a
    // number, and the numbers come out the same in each run.
    push_sorted_keys(L, globals);
    const int names = lua_gettop(L);
    for (lua_Integer i = 1, n = static_cast<lua_Integer>(lua_rawlen(L, names)); i <= n; ++i) {
        lua_rawgeti(L, names, i);
        lua_rawget(L, globals);
        if (lua_istable(L, -1)) {
            push_backing(L, -1);
            const int library = lua_gettop(L);
            push_sorted_keys(L, library);
            for (lua_Integer j = 1, m = static_cast<lua_Integer>(lua_rawlen(L, -1)); j <= m; ++j) {
                lua_rawgeti(L, -1, j);
                lua_rawget(L, library);
                number_function(L, numbers, -1, last);
                lua_pop(L, 1);
            }
            lua_pop(L, 2);
        } else {
            number_function(L, numbers, -1, last);
        }
        lua_pop(L, 1);
    }
    lua_getfield(L, globals, "ipairs");
    lua_newtable(L);
    lua_call(L, 1, 1);
    number_function(L, numbers, -1, last);
    // Strict and lax decoding may use different iterators; if they share one, the second pass
    // finds it numbered.
    for (int lax = 0; lax <= 1; ++lax) {
        lua_getfield(L, globals, "utf8");
        lua_getfield(L, -1, "codes");
        lua_pushliteral(L, "");
        lua_pushboolean(L, lax);
        lua_call(L, 2, 1);
        number_function(L, numbers, -1, last);
        lua_pop(L, 2);
    }
    lua_pushvalue(L, numbers);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegFunctionNumbers);
    lua_settop(L, top);
}

void build_sandbox(lua_State* L) {
    // Must exist before the first make_proxy, which adds its entry here.
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegProxies);

    open_library(L, "_G", luaopen_base);
    int base = lua_gettop(L);
    open_library(L, LUA_STRLIBNAME, luaopen_string);
    int string = lua_gettop(L);
    open_library(L, LUA_TABLIBNAME, luaopen_table);
    int table = lua_gettop(L);
    open_library(L, LUA_MATHLIBNAME, luaopen_math);
    int math = lua_gettop(L);
    open_library(L, LUA_UTF8LIBNAME, luaopen_utf8);
    int utf8 = lua_gettop(L);
    open_library(L, LUA_COLIBNAME, luaopen_coroutine);
    int coroutine = lua_gettop(L);

    // Scripts that never seed the generator thus start from the same sequence.
    lua_getfield(L, math, "randomseed");
    lua_pushinteger(L, kRandomSeed);
    lua_call(L, 1, 0);

    lua_newtable(L);
    int globals = lua_gettop(L);
    // A script sees only the base functions copied or set here; load, loadfile, dofile and
    // collectgarbage are not among them.
    for (const char* name : {"assert", "error", "getmetatable", "ipairs", "rawequal", "rawget",
                             "rawlen", "select", "type", "_VERSION"})
        copy_field(L, base, globals, name);
    lua_getfield(L, base, "tonumber");
    lua_pushcclosure(L, charged_by_text_length, 1);
    lua_setfield(L, globals, "tonumber");
    const Replacement base_replacements[] = {
        {"next", sandbox_next},       {"pairs", sandbox_pairs},
        {"pcall", sandbox_pcall},     {"xpcall", sandbox_xpcall},
        {"print", sandbox_print},     {"tostring", sandbox_tostring},
        {"rawset", sandbox_rawset},   {"setmetatable", sandbox_setmetatable},
        {"require", sandbox_require},
    };
    for (const Replacement& r : base_replacements) {
        lua_pushcfunction(L, r.function);
        lua_setfield(L, globals, r.name);
    }

    push_library_proxy(L, string, {"dump", "pack", "unpack", "packsize"},
                       {{"find", pattern_find},
                        {"match", pattern_match},
                        {"gmatch", pattern_gmatch},
                        {"gsub", pattern_gsub},
                        {"rep", sandbox_rep},
                        {"format", sandbox_format}},
                       {"byte", "char", "lower", "upper", "reverse", "sub", "len"});
    lua_pushvalue(L, -1);
    lua_setfield(L, globals, "string");
    // Strings index the same backing table: ('x'):rep(3) reaches the bounded rep, and the
    // metatable itself cannot be read or replaced.
    lua_getmetatable(L, -1);
    lua_getfield(L, -1, "__index");
    // From here the stack holds the proxy, its metatable, the backing table, a string and the
    // string metatable. Index -3 is thus the backing table, and the final pop of 5 removes them
    // all.
    lua_pushliteral(L, "");
    lua_getmetatable(L, -1);
    lua_pushvalue(L, -3);
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    charge_string_arithmetic(L, lua_gettop(L));
    lua_pop(L, 5);

    push_library_proxy(L, table, {},
                       {{"insert", sandbox_insert},
                        {"remove", sandbox_remove},
                        {"move", sandbox_move},
                        {"unpack", sandbox_unpack},
                        {"concat", sandbox_concat},
                        {"sort", sandbox_sort}},
                       {"pack"});
    lua_setfield(L, globals, "table");
    push_library_proxy(L, math, {}, {{"randomseed", sandbox_randomseed}}, {});
    lua_setfield(L, globals, "math");
    push_library_proxy(L, utf8, {}, {}, {"char", "codepoint", "len", "offset"});
    lua_setfield(L, globals, "utf8");
    push_library_proxy(L, coroutine, {},
                       {{"create", sandbox_create},
                        {"resume", sandbox_resume},
                        {"wrap", sandbox_wrap},
                        {"close", sandbox_close}},
                       {});
    lua_setfield(L, globals, "coroutine");

    lua_pushvalue(L, globals);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegGlobals);
    // Runs after the last library is set, because it numbers what it finds through the globals
    // table.
    number_library_functions(L, globals);
    // Shared metatable of module scopes. It has no __newindex, so an assignment stays in the scope
    // and leaves the globals table as it is.
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, globals);
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setfield(L, LUA_REGISTRYINDEX, kRegEnvMeta);
    lua_settop(L, base - 1);
}

}  // namespace quillmar::lua_host
