// The fixed order in which `pairs` and `next` visit keys: by type, then by value for booleans,
// numbers and strings, and by creation number for objects, which is the same in every run where
// addresses are not. The library's light C functions, which have no creation number, are numbered
// once when the library is built.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include <cstring>

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/sandbox_library.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

namespace {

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
    push_slot(L, Slot::FunctionNumbers);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    auto number = static_cast<std::uint64_t>(lua_tointeger(L, -1));
    lua_pop(L, 2);
    return number;
}

// Objects are visited in the order the engine created them; addresses differ from run to run.
std::uint64_t key_number(lua_State* L, int index, int rank) {
    return rank == 4 ? library_function_number(L, index) : object_number(L, index);
}

}  // namespace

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
            int c = std::memcmp(pa, pb, la < lb ? la : lb);
            return c < 0 || (c == 0 && la < lb);
        }
        default:
            return key_number(L, a, ra) < key_number(L, b, rb);
    }
}

void require_orderable_key(lua_State* L, int index) {
    const int rank = key_rank(L, index);
    if (rank < 0 || (rank == 4 && library_function_number(L, index) == 0))
        luaL_error(L, "table keys of this type cannot be visited in a fixed order");
}

// Pushes an array of the keys of the table at `index` in the fixed visiting order.
void push_sorted_keys(lua_State* L, int index) {
    index = lua_absindex(L, index);
    lua_Integer n = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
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

namespace {

// Gives the light C function at `index` the next number unless it has one.
void number_function(lua_State* L, int numbers, int index, lua_Integer& last) {
    index = lua_absindex(L, index);
    if (lua_type(L, index) != LUA_TFUNCTION || object_number(L, index) != 0) return;
    lua_pushvalue(L, index);
    const bool known = lua_rawget(L, numbers) != LUA_TNIL;
    lua_pop(L, 1);
    if (known) return;
    lua_pushvalue(L, index);
    lua_pushinteger(L, ++last);
    lua_rawset(L, numbers);
}

}  // namespace

// Numbers every light C function a script can reach, so that such keys have a fixed order too:
// the library's in name order, then the iterators that ipairs and utf8.codes return.
void number_library_functions(lua_State* L, int globals) {
    const int top = lua_gettop(L);
    lua_newtable(L);
    const int numbers = lua_gettop(L);
    lua_Integer last = 0;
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
    set_slot(L, Slot::FunctionNumbers);
    lua_settop(L, top);
}

}  // namespace quillmar::lua_host
