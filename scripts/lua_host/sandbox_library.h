// Internal to the Lua host: what the files of the sandbox library share. Each library file
// (base, string, table, math, coroutine, require) builds its part; sandbox.cpp holds the
// read-only proxies and assembles the whole in a fixed order, which the creation numbers of the
// library's objects depend on.
//
// Every function here may raise a Lua error: none may be called with a C++ object alive.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <lua.hpp>

#include "scripts/lua_host/engine_state.h"

namespace quillmar::lua_host {

// The seed `math.random` starts from in every engine, and restarts from on `randomseed()`.
inline constexpr lua_Integer kRandomSeed = 0;

inline std::uint64_t string_cap(lua_State* L) {
    return engine_state(L)->limits.max_string_bytes;
}
inline std::uint64_t array_cap(lua_State* L) {
    return engine_state(L)->limits.max_array_len;
}

// --- Proxies and assembly (sandbox.cpp) ------------------------------------------------------

struct Replacement {
    const char* name;
    lua_CFunction function;  // gets the original function as upvalue 1
};

// Builds the backing table of the library at `from` without `removed`, with `replaced`, and the
// names in `charged` wrapped by the string-length charge. Pushes its proxy.
void push_library_proxy(lua_State* L, int from, std::initializer_list<const char*> removed,
                        std::initializer_list<Replacement> replaced,
                        std::initializer_list<const char*> charged);
// Pushes the backing table when the table at `index` is a library proxy, else the table itself.
void push_backing(lua_State* L, int index);
bool is_proxy(lua_State* L, int index);

// --- Fixed key order (key_order.cpp) ---------------------------------------------------------

bool key_less(lua_State* L, int a, int b);
// Raises when the key at `index` has no fixed place in the order (light userdata, a light C
// function the library did not number).
void require_orderable_key(lua_State* L, int index);
// Pushes an array of the keys of the table at `index` in the fixed visiting order.
void push_sorted_keys(lua_State* L, int index);
// Numbers every light C function a script can reach (see key_order.cpp); once, at assembly.
void number_library_functions(lua_State* L, int globals);

// --- Sorting (array_sort.cpp) ----------------------------------------------------------------

enum class SortOrder { Keys, LessThan, Comparator };

struct SortTarget {
    int table;
    bool raw;  // raw access (the host's own arrays) or the script's metamethods
    SortOrder order;
    int comparator;  // stack index of the comparator function (SortOrder::Comparator)
};

// Sorts elements 1..n of the target in place.
void heap_sort(lua_State* L, const SortTarget& t, lua_Integer n);

// --- The libraries ---------------------------------------------------------------------------

// Copies and replaces the base functions from Lua's base library at `base` into `globals`.
void add_base_library(lua_State* L, int base, int globals);
// Each pushes the proxy of its library built from Lua's own at `original`.
void push_string_library(lua_State* L, int original);
void push_table_library(lua_State* L, int original);
void push_math_library(lua_State* L, int original);
void push_coroutine_library(lua_State* L, int original);
// Takes the string library's proxy from the top of the stack and makes strings index it.
void point_strings_at_library(lua_State* L);
// Calls the function in upvalue 1 after charging the length of its text arguments (tonumber).
int charged_by_text_length(lua_State* L);
// `require(name)` (require.cpp).
int require_module(lua_State* L);

}  // namespace quillmar::lua_host
