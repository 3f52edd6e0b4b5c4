// The base functions a strategy sees: `pairs` and `next` in the fixed key order, `pcall` and
// `xpcall` that cannot swallow a kill, `tostring` and `print` that never show an address, and
// `rawset` and `setmetatable` that can neither write through a library proxy nor install a
// finalizer.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include <cstdio>

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/sandbox_library.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

namespace {

// --- pairs and next --------------------------------------------------------------------------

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
    lua_pushinteger(L, pos);
    lua_replace(L, lua_upvalueindex(3));
    lua_pushnil(L);
    return 1;
}

int sandbox_pairs(lua_State* L) {
    luaL_checkany(L, 1);
    if (luaL_getmetafield(L, 1, "__pairs") != LUA_TNIL) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 3);
        return 3;
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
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
        lua_pushboolean(L, 0);  // never nil: a hole in the registry's array would misplace refs
        set_slot(L, Slot::NextCache);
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
    push_slot(L, Slot::NextCache);  // 4
    bool fresh = false;
    if (lua_istable(L, 4)) {
        lua_getfield(L, 4, "t");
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
        set_slot(L, Slot::NextCache);
    }
    lua_getfield(L, 4, "k");  // 5
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, 5));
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
    return static_cast<lua_KContext>(engine_state(L)->depth + 1) * 4 + extra;
}

int finish_pcall(lua_State* L, int status, lua_KContext context) {
    EngineState* s = engine_state(L);
    if (s->killed) raise_kill(L);
    if (status != LUA_OK && status != LUA_YIELD) {
        s->depth = static_cast<int>(context / 4) - 1;
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    return lua_gettop(L) - static_cast<int>(context % 4);
}

int sandbox_pcall(lua_State* L) {
    luaL_checkany(L, 1);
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
    lua_rotate(L, 3, 2);
    lua_KContext context = pcall_context(L, 2);
    int status = lua_pcallk(L, n - 2, LUA_MULTRET, 2, context, finish_pcall);
    return finish_pcall(L, status, context);
}

void copy_field(lua_State* L, int from, int to, const char* name) {
    lua_getfield(L, from, name);
    lua_setfield(L, to, name);
}

// --- Text, output and raw access ------------------------------------------------------------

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
    if (is_proxy(L, 1)) return luaL_error(L, "attempt to modify a read-only table");
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

int sandbox_setmetatable(lua_State* L) {
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return luaL_error(L, "cannot change a protected metatable");
    if (t == LUA_TTABLE) {
        // Finalizers run outside every hook, so a loop in one could never be stopped.
        lua_pushliteral(L, "__gc");
        lua_rawget(L, 2);
        if (!lua_isnil(L, -1))
            return luaL_error(L, "__gc metamethods are not allowed in strategies");
        lua_pop(L, 1);
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

}  // namespace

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
            if (name_type != LUA_TNIL) lua_pop(L, 1);
            lua_pushstring(L, luaL_typename(L, index));
        }
    }
}

void add_base_library(lua_State* L, int base, int globals) {
    for (const char* name : {"assert", "error", "getmetatable", "ipairs", "rawequal", "rawget",
                             "rawlen", "select", "type", "_VERSION"})
        copy_field(L, base, globals, name);
    lua_getfield(L, base, "tonumber");
    lua_pushcclosure(L, charged_by_text_length, 1);
    lua_setfield(L, globals, "tonumber");
    const Replacement base_replacements[] = {
        {"next", sandbox_next},      {"pairs", sandbox_pairs},
        {"pcall", sandbox_pcall},    {"xpcall", sandbox_xpcall},
        {"print", sandbox_print},    {"tostring", sandbox_tostring},
        {"rawset", sandbox_rawset},  {"setmetatable", sandbox_setmetatable},
        {"require", require_module},
    };
    for (const Replacement& r : base_replacements) {
        lua_pushcfunction(L, r.function);
        lua_setfield(L, globals, r.name);
    }
}

}  // namespace quillmar::lua_host
