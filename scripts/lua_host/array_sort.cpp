// Heap sort of a Lua array, shared by `table.sort` and the fixed key order: deterministic, no
// extra memory and no clock-seeded pivot, every comparison charged to the call.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/sandbox_library.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

namespace {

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

void sort_swap(lua_State* L, const SortTarget& t, lua_Integer i, lua_Integer j) {
    sort_load(L, t, i);
    sort_load(L, t, j);
    sort_store(L, t, i);
    sort_store(L, t, j);
}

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

}  // namespace

void heap_sort(lua_State* L, const SortTarget& t, lua_Integer n) {
    for (lua_Integer start = n / 2; start >= 1; --start) sift_down(L, t, start, n);
    for (lua_Integer end = n; end > 1; --end) {
        sort_swap(L, t, 1, end);
        sift_down(L, t, 1, end - 1);
    }
}

}  // namespace quillmar::lua_host
