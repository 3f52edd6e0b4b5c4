// Compiling a chunk: text only, on a thread without a hook, from a raised C call depth so that
// Lua's own nesting counter holds expressions to kMaxExpressionDepth levels.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include <cstring>

#include "scripts/lua_host/engine_state.h"

namespace quillmar::lua_host {

namespace {

// Nested C calls made before the compiler starts, so that Lua's own nesting counter (which
// stops at 200) leaves exactly kMaxExpressionDepth levels of expression nesting at the top level
// of a chunk. Calibrated against Lua 5.4.4; a test holds the boundary.
constexpr int kCompileRaise = 132;

struct CompileRequest {
    const char* text;
    std::size_t size;
    const char* chunk_name;
    int remaining;
};

int raise_then_load(lua_State* C) {
    auto* request = static_cast<CompileRequest*>(lua_touserdata(C, 1));
    if (request->remaining > 0) {
        --request->remaining;
        lua_pushcfunction(C, raise_then_load);
        lua_pushvalue(C, 1);
        lua_call(C, 1, 1);
        return 1;
    }
    if (luaL_loadbufferx(C, request->text, request->size, request->chunk_name, "t") != LUA_OK)
        return lua_error(C);
    return 1;
}

}  // namespace

void compile_chunk(lua_State* L, const char* text, std::size_t size, const char* chunk_name) {
    EngineState* s = engine_state(L);
    lua_State* C = s->compiler;
    CompileRequest request{text, size, chunk_name, kCompileRaise};
    luaL_checkstack(L, 2, "compile");
    lua_settop(C, 0);
    lua_pushcfunction(C, raise_then_load);
    lua_pushlightuserdata(C, &request);
    lua_State* previous = s->current_thread;
    s->current_thread = C;
    int status = lua_pcall(C, 1, 1, 0);
    s->current_thread = previous;
    lua_xmove(C, L, 1);
    if (s->killed) raise_kill(L);
    if (status != LUA_OK) {
        if (status == LUA_ERRMEM) {
            lua_pushliteral(L, "not enough memory");
        } else if (std::strcmp(lua_tostring(L, -1) ? lua_tostring(L, -1) : "",
                               "C stack overflow") == 0) {
            // Lua's nesting counter carries no position; name the limit that tripped.
            lua_pushfstring(L, "%s: expression nesting limit exceeded (%d levels)", chunk_name + 1,
                            kMaxExpressionDepth);
        }
        lua_error(L);
    }
    // Until a call gives it a scope the chunk sees no globals at all.
    lua_pushnil(L);
    lua_setupvalue(L, -2, 1);
}

}  // namespace quillmar::lua_host
