// The coroutine library: every new coroutine charged for the countdown it restarts, nesting of
// resumes bounded, call depth kept per thread, and a kill re-raised in the resumer.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/sandbox_library.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

namespace {

constexpr std::uint64_t kCoroutineCharge = 1000;

int stored_thread_depth(lua_State* L, lua_State* co) {
    push_slot(L, Slot::ThreadDepth);
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    lua_rawget(L, -2);
    int depth = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 2);
    return depth;
}

void store_thread_depth(lua_State* L, lua_State* co, int depth, bool keep) {
    push_slot(L, Slot::ThreadDepth);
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
    if (s->coroutine_nesting >= kMaxCoroutineNesting)
        kill_call(L, "coroutine nesting limit exceeded");
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    int co_depth = stored_thread_depth(L, co);
    int saved_depth = s->depth;
    lua_State* saved_thread = s->current_thread;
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
    if (s->killed) raise_kill(L);
    if (status == LUA_OK || status == LUA_YIELD) {
        store_thread_depth(L, co, co_depth, status == LUA_YIELD);
        if (!lua_checkstack(L, nres + 1)) {
            lua_pop(co, nres);
            lua_pushliteral(L, "too many results to resume");
            return -1;
        }
        lua_xmove(co, L, nres);
        return nres;
    }
    store_thread_depth(L, co, 0, false);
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
    lua_insert(L, -(r + 1));
    return r + 1;
}

int wrapped_coroutine(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = resume_coroutine(L, co, lua_gettop(L));
    if (r >= 0) return r;
    int status = lua_status(co);
    if (status != LUA_OK && status != LUA_YIELD) {
        status = reset_coroutine(L, co);
        lua_xmove(co, L, 1);
    }
    if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int sandbox_wrap(lua_State* L) {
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

}  // namespace

void push_coroutine_library(lua_State* L, int original) {
    push_library_proxy(L, original, {},
                       {{"create", sandbox_create},
                        {"resume", sandbox_resume},
                        {"wrap", sandbox_wrap},
                        {"close", sandbox_close}},
                       {});
}

}  // namespace quillmar::lua_host
