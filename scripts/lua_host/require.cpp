// `require(name)`: the text file `name.lua` below the working directory, compiled as text once per
// engine, run at most once per script call in a scope of its own, its result kept for that call
// only. No C modules, no binary chunks, no search path.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/sandbox_library.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar::lua_host {

namespace {

constexpr std::size_t kMaxModuleBytes = 1 << 20;
constexpr std::size_t kMaxModuleName = 128;
constexpr char kLoadingMark = 0;

bool valid_module_name(const char* name, size_t len) {
    if (len == 0 || len > kMaxModuleName || name[0] == '.' || name[len - 1] == '.') return false;
    for (size_t i = 0; i < len; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok || (c == '.' && name[i + 1] == '.')) return false;
    }
    return true;
}

// Pushes the text of `path` (relative to the working directory, which it must not leave) as a
// full userdata and returns its size.
size_t push_module_text(lua_State* L, const char* name, const char* path) {
    char cwd[PATH_MAX];
    char resolved[PATH_MAX];
    struct stat st {};
    if (getcwd(cwd, sizeof cwd) == nullptr || realpath(path, resolved) == nullptr ||
        stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
        luaL_error(L, "module '%s' not found: no file '%s'", name, path);
    size_t cwd_len = std::strlen(cwd);
    bool inside =
        std::strncmp(resolved, cwd, cwd_len) == 0 && (resolved[cwd_len] == '/' || cwd_len == 1);
    if (!inside) luaL_error(L, "module '%s' is outside the working directory", name);
    size_t size = static_cast<size_t>(st.st_size);
    if (size > kMaxModuleBytes) luaL_error(L, "module '%s' is too large", name);
    charge_operations(L, size / 16 + 1);
    void* text = lua_newuserdatauv(L, size + 1, 0);
    std::FILE* file = std::fopen(resolved, "rb");
    if (file == nullptr) luaL_error(L, "module '%s' cannot be read", name);
    size_t got = std::fread(text, 1, size, file);
    std::fclose(file);  // closed before anything else can raise
    if (got != size) luaL_error(L, "module '%s' cannot be read", name);
    return size;
}

// The module's compiled chunk, compiled once per engine.
void push_module_chunk(lua_State* L, const char* name, size_t len) {
    push_slot(L, Slot::Modules);
    lua_pushlstring(L, name, len);
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    char path[kMaxModuleName + 8];
    char chunk_name[kMaxModuleName + 2];
    for (size_t i = 0; i < len; ++i) path[i] = name[i] == '.' ? '/' : name[i];
    std::memcpy(path + len, ".lua", 5);
    chunk_name[0] = '=';
    std::memcpy(chunk_name + 1, name, len + 1);
    size_t size = push_module_text(L, name, path);
    compile_chunk(L, static_cast<const char*>(lua_touserdata(L, -1)), size, chunk_name);
    lua_remove(L, -2);
    lua_pushlstring(L, name, len);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

}  // namespace

// A module runs at most once per script call, in a scope of its own, and its result is kept
// for that call only: nothing it holds can carry state into the next call.
int require_module(lua_State* L) {
    size_t len;
    const char* name = luaL_checklstring(L, 1, &len);
    if (!valid_module_name(name, len))
        return luaL_error(L, "module name '%s' is not allowed (letters, digits, '_', '-' and '.')",
                          name);
    lua_settop(L, 1);
    push_slot(L, Slot::ModuleResults);  // 2
    if (!lua_istable(L, 2)) {           // the call's first require
        lua_newtable(L);
        lua_replace(L, 2);
        lua_pushvalue(L, 2);
        set_slot(L, Slot::ModuleResults);
    }
    lua_pushvalue(L, 1);
    lua_rawget(L, 2);
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA)
        return luaL_error(L, "module '%s' requires itself", name);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    push_module_chunk(L, name, len);  // 3
    lua_pushvalue(L, 1);
    lua_pushlightuserdata(L, const_cast<char*>(&kLoadingMark));
    lua_rawset(L, 2);
    lua_createtable(L, 0, 4);
    push_slot(L, Slot::EnvMeta);
    lua_setmetatable(L, -2);
    lua_setupvalue(L, 3, 1);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushboolean(L, 1);
    }
    lua_pushvalue(L, 1);
    lua_pushvalue(L, -2);
    lua_rawset(L, 2);
    return 1;
}

}  // namespace quillmar::lua_host
