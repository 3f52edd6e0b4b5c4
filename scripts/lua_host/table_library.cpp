// The table library a strategy sees: every function that moves elements in C bounded by the array
// cap and charged per element before it starts, and `sort` on the deterministic heap sort.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/sandbox_library.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

namespace {

// Follows the `#` operator, so a `__len` metamethod can supply the length and the result need not
// match the stored elements.
lua_Integer length_of(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TTABLE);
    return luaL_len(L, index);
}

// A count equal to the cap passes; one more ends the call. Zero and negative counts pass too.
void check_array_count(lua_State* L, lua_Integer count) {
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
            // Subtracting as unsigned makes position 0 wrap to a huge value, so one comparison
            // rejects everything outside 1 to e.
            luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2,
                          "position out of bounds");
            break;
        }
        default:
            return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    check_array_count(L, e);
    // One unit per element shifted plus one for the write. With length 4 and position 2, e is 5
    // and the charge is 4: three moves and the new value.
    charge_operations(L, static_cast<std::uint64_t>(e - pos) + 1);
    // Runs from the top down so that each element is copied before its slot is overwritten.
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
    // Position size + 1 is also accepted. Skipping the check when pos equals size lets an empty
    // table through with position 0.
    if (pos != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 2,
                      "position out of bounds");
    if (size > pos) charge_operations(L, static_cast<std::uint64_t>(size - pos));
    // The removed element stays at the bottom of the pushed values and becomes the result. For
    // size 5 and position 2, slots 3 to 5 then move down one and slot 5 is cleared.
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
        // Keeps e - f + 1 from overflowing when f is zero or negative.
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        check_array_count(L, n);
        charge_operations(L, static_cast<std::uint64_t>(n));
        // Copies upward unless the destination starts inside the source range of the same table.
        // Moving 1..3 to 2 must go 3, 2, 1, or the first element would overwrite the others before
        // they are read.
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
    // This is the count minus one, which fits in unsigned even for the widest range; the full
    // count could wrap to zero. Hence `>=` below: with a cap of 8, the range 1..8 gives 7 and
    // passes.
    lua_Unsigned n = static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(i);
    if (n >= array_cap(L)) kill_call(L, "array length limit exceeded");
    ++n;
    if (!lua_checkstack(L, static_cast<int>(n))) return luaL_error(L, "too many results to unpack");
    charge_operations(L, n);
    // Stops before e and fetches the last element separately, so i cannot overflow when e is the
    // largest integer.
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
        // Checked after each element, so the buffer exceeds the cap by at most one element and
        // separator before the call ends.
        if (b.n > cap) kill_call(L, "string length limit exceeded");
    }
    // Charges one unit per 16 bytes, rounded down: 1000 bytes cost 62.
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
        // Fixes the stack at two slots, so the comparator stays at index 2 and extra arguments are
        // dropped.
        lua_settop(L, 2);
        heap_sort(L, target, n);
    }
    return 0;
}

}  // namespace

void push_table_library(lua_State* L, int original) {
    push_library_proxy(L, original, {},
                       {{"insert", sandbox_insert},
                        {"remove", sandbox_remove},
                        {"move", sandbox_move},
                        {"unpack", sandbox_unpack},
                        {"concat", sandbox_concat},
                        {"sort", sandbox_sort}},
                       {"pack"});
}

}  // namespace quillmar::lua_host
