// The math library a strategy sees: the generator starts from a fixed seed in every engine, and
// `randomseed()` without an argument restarts that sequence instead of reading the clock.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/sandbox_library.h"

namespace quillmar::lua_host {

namespace {

int sandbox_randomseed(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    if (lua_gettop(L) == 1) {
        lua_pushinteger(L, kRandomSeed);
        lua_call(L, 1, 0);
    } else {
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, 0);
    }
    return 0;
}

}  // namespace

void push_math_library(lua_State* L, int original) {
    push_library_proxy(L, original, {}, {{"randomseed", sandbox_randomseed}}, {});
}

}  // namespace quillmar::lua_host
