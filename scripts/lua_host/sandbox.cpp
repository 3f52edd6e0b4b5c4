// The library a strategy sees, assembled: base, string, table, math, utf8 and coroutine, opened
// into host-owned tables and offered through read-only proxies, with every function that could
// hang, escape or break determinism replaced or wrapped (one file per library, as Lua keeps
// them). This file holds the proxies and the assembly.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/sandbox_library.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

namespace {

int deny_write(lua_State* L) {
    return luaL_error(L, "attempt to modify a read-only table");
}

}  // namespace

// Replaces the table at `index` by its proxy when it is one of the host's library proxies.
void push_backing(lua_State* L, int index) {
    push_slot(L, Slot::Proxies);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushvalue(L, index);
    }
}

bool is_proxy(lua_State* L, int index) {
    push_slot(L, Slot::Proxies);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    bool proxy = !lua_isnil(L, -1);
    lua_pop(L, 2);
    return proxy;
}

// Pushes a proxy of the table on top (which it pops): empty, reads through a locked metatable.
void make_proxy(lua_State* L) {
    int backing = lua_gettop(L);
    lua_newtable(L);
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, backing);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, deny_write);
    lua_setfield(L, -2, "__newindex");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    push_slot(L, Slot::Proxies);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, backing);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    lua_remove(L, backing);
}

namespace {

// Library functions whose work is linear in their string arguments: charged, then run as is.
int charged_by_strings(lua_State* L) {
    std::uint64_t bytes = 0;
    int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i)
        if (lua_type(L, i) == LUA_TSTRING) bytes += lua_rawlen(L, i);
    charge_operations(L, bytes / 16 + static_cast<std::uint64_t>(n) + 1);
    lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
    return original(L);
}

void open_library(lua_State* L, const char* name, lua_CFunction open) {
    luaL_requiref(L, name, open, 0);
}

}  // namespace

// Builds the backing table of library `lib` (on the stack at `from`) without `removed`, with
// `replaced`, and the names in `charged` wrapped by the string-length charge. Pushes its proxy.
void push_library_proxy(lua_State* L, int from, std::initializer_list<const char*> removed,
                        std::initializer_list<Replacement> replaced,
                        std::initializer_list<const char*> charged) {
    from = lua_absindex(L, from);
    lua_newtable(L);
    int to = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, from) != 0) {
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

void build_sandbox(lua_State* L) {
    lua_newtable(L);
    set_slot(L, Slot::Proxies);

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

    lua_getfield(L, math, "randomseed");
    lua_pushinteger(L, kRandomSeed);
    lua_call(L, 1, 0);

    lua_newtable(L);
    int globals = lua_gettop(L);
    add_base_library(L, base, globals);

    push_string_library(L, string);
    lua_pushvalue(L, -1);
    lua_setfield(L, globals, "string");
    point_strings_at_library(L);

    push_table_library(L, table);
    lua_setfield(L, globals, "table");
    push_math_library(L, math);
    lua_setfield(L, globals, "math");
    // utf8 replaces nothing: its functions are only charged by the length of their text.
    push_library_proxy(L, utf8, {}, {}, {"char", "codepoint", "len", "offset"});
    lua_setfield(L, globals, "utf8");
    push_coroutine_library(L, coroutine);
    lua_setfield(L, globals, "coroutine");

    lua_pushvalue(L, globals);
    set_slot(L, Slot::Globals);
    number_library_functions(L, globals);
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, globals);
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    set_slot(L, Slot::EnvMeta);
    lua_settop(L, base - 1);
}

}  // namespace quillmar::lua_host
