// The string library a strategy sees: `rep` and `format` held to the string cap before they
// start, the pattern functions on the step-bounded matcher, the linear functions charged by the
// length of their text, and the string metatable pointed at this library and locked.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include <cstring>

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/pattern_matcher.h"
#include "scripts/lua_host/sandbox_library.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

namespace {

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
    if (count > cap + 1) kill_call(L, "string length limit exceeded");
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
        while (p < end && std::strchr("-+ #0123456789.", *p) != nullptr) {
            if (*p == '.') precision = true;
            ++p;
        }
        if (p >= end) break;  // Lua reports the malformed conversion
        ++arg;
        ++conversions;
        if (*p == 'p') return luaL_error(L, "invalid conversion '%%p' to 'format'");
        if (*p == 's' && arg <= lua_gettop(L)) {
            push_display_string(L, arg);
            lua_replace(L, arg);
            if (!precision) least += lua_rawlen(L, arg);
        }
    }
    if (least > string_cap(L)) kill_call(L, "string length limit exceeded");
    charge_operations(L, (least + conversions * 64) / 16 + 1);
    lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
    return original(L);
}

}  // namespace

// Calls the function in upvalue 1 after charging the length of its text arguments: reading a
// number out of a long text (tonumber, '...' + 1) is work done in C that one instruction starts.
int charged_by_text_length(lua_State* L) {
    const int arguments = lua_gettop(L);
    std::uint64_t bytes = 0;
    for (int i = 1; i <= arguments && i <= 2; ++i)
        if (lua_type(L, i) == LUA_TSTRING) bytes += lua_rawlen(L, i);
    charge_operations(L, bytes / 16);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, arguments, LUA_MULTRET);
    return lua_gettop(L);
}

namespace {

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

}  // namespace

void push_string_library(lua_State* L, int original) {
    push_library_proxy(L, original, {"dump", "pack", "unpack", "packsize"},
                       {{"find", pattern_find},
                        {"match", pattern_match},
                        {"gmatch", pattern_gmatch},
                        {"gsub", pattern_gsub},
                        {"rep", sandbox_rep},
                        {"format", sandbox_format}},
                       {"byte", "char", "lower", "upper", "reverse", "sub", "len"});
}

// Strings index the same backing table: ('x'):rep(3) reaches the bounded rep, and the metatable
// itself cannot be read or replaced.
void point_strings_at_library(lua_State* L) {
    lua_getmetatable(L, -1);
    lua_getfield(L, -1, "__index");
    lua_pushliteral(L, "");
    lua_getmetatable(L, -1);
    lua_pushvalue(L, -3);
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    charge_string_arithmetic(L, lua_gettop(L));
    lua_pop(L, 5);
}

}  // namespace quillmar::lua_host
