/*
 * Checks a host function's arguments by exact type and turns a mismatch into a script error. The
 * check compares the argument count first, then the values in stack order, and the first mismatch
 * ends the walk. The error text is then built on the Lua stack from the types actually passed.
 * Errors leave through a longjmp, so control does not come back to the host function.
 */
#include "scripts/src/strategy/host_arguments.h"

#include <cstring>

namespace quillmar {

namespace {

bool is_host_object(lua_State* L, int index, const char* type_name) {
    return luaL_testudata(L, index, type_name) != nullptr;
}

bool matches(lua_State* L, int index, HostArg expected) {
    switch (expected) {
        case HostArg::Any: return true;
        // lua_type is used because lua_isstring would also accept numbers.
        case HostArg::String: return lua_type(L, index) == LUA_TSTRING;
        case HostArg::Integer: return lua_type(L, index) == LUA_TNUMBER && lua_isinteger(L, index);
        case HostArg::Map: return lua_type(L, index) == LUA_TTABLE && is_object_map(L, index);
        case HostArg::Context: return is_host_object(L, index, kContextTypeName);
        case HostArg::Bars: return is_host_object(L, index, kBarsTypeName);
        case HostArg::Series: return is_host_object(L, index, kSeriesTypeName);
    }
    return false;
}

[[noreturn]] void raise_not_found(lua_State* L, const char* name) {
    // The count is taken before luaL_where pushes its string, which would otherwise be listed as
    // an argument.
    const int count = lua_gettop(L);
    luaL_checkstack(L, 4, nullptr);
    luaL_Buffer text;
    luaL_where(L, 1);
    luaL_buffinit(L, &text);
    luaL_addstring(&text, "function not found: ");
    luaL_addstring(&text, name);
    luaL_addchar(&text, '(');
    for (int i = 1; i <= count; ++i) {
        if (i > 1) luaL_addstring(&text, ", ");
        luaL_addstring(&text, host_type_name(L, i));
    }
    luaL_addchar(&text, ')');
    luaL_pushresult(&text);
    // Joins the position text from luaL_where with the finished message.
    lua_concat(L, 2);
    lua_error(L);
    __builtin_unreachable();
}

}  // namespace

void check_host_arguments(lua_State* L, const char* name, std::initializer_list<HostArg> expected) {
    bool ok = lua_gettop(L) == static_cast<int>(expected.size());
    int index = 1;
    for (auto it = expected.begin(); ok && it != expected.end(); ++it, ++index) {
        ok = matches(L, index, *it);
    }
    if (!ok) raise_not_found(L, name);
}

bool is_object_map(lua_State* L, int index) {
    // A relative index such as -1 would point at the nil key pushed next, so it is made absolute
    // first.
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        const bool string_key = lua_type(L, -2) == LUA_TSTRING;
        // Only the value is popped, because lua_next needs the key to continue; an early exit has
        // to pop the key as well.
        lua_pop(L, 1);
        if (!string_key) {
            lua_pop(L, 1);
            return false;
        }
    }
    return true;
}

const char* host_type_name(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TNUMBER: return lua_isinteger(L, index) ? "integer" : "float";
        case LUA_TUSERDATA:
            for (const char* name : {kContextTypeName, kBarsTypeName, kSeriesTypeName}) {
                if (is_host_object(L, index, name)) return name;
            }
            return "userdata";
        default: return lua_typename(L, lua_type(L, index));
    }
}

void raise_host_error(lua_State* L, const char* message) {
    luaL_error(L, "%s", message);
    __builtin_unreachable();
}

}  // namespace quillmar
