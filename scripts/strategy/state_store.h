// StateStore: the one place where a strategy keeps data from one hook call to the next. It maps
// text keys to *bounded values* (nil, booleans, numbers, strings, and arrays and object maps of
// bounded values) and lives in the run engine's Lua state, so the engine's memory cap covers it.
// Values are copied in and copied out: a script never holds a reference into the store.
//
// Bounds: at most 256 keys of at most 128 bytes; strings of at most 16384 bytes; arrays of at
// most 1024 elements; maps of at most 256 entries with keys of at most 128 bytes; nothing deeper
// than level 8 (the stored value is level 0, so cycles are refused too); at most
// `kMaxStateValueNodes` values visited in one stored value, so a table shared many times over
// cannot expand into an unbounded copy.
//
// Both calls may raise Lua errors (memory); they keep no C++ object alive while they do.
#pragma once

#include <cstddef>
#include <lua.hpp>

namespace quillmar {

inline constexpr std::size_t kMaxStateKeys = 256;
inline constexpr std::size_t kMaxStateKeyBytes = 128;
inline constexpr std::size_t kMaxStateStringBytes = 16384;
inline constexpr std::size_t kMaxStateArrayLen = 1024;
inline constexpr std::size_t kMaxStateMapLen = 256;
inline constexpr int kMaxStateDepth = 8;
inline constexpr std::size_t kMaxStateValueNodes = std::size_t{1} << 20;

class StateStore {
  public:
    // The store's table is created in the engine's registry by the first `set`.
    StateStore() = default;

    // Pushes a copy of the value stored under the string at `key_index`, or the value at
    // `default_index` itself when the key is absent.
    void get(lua_State* L, int key_index, int default_index) const;

    // Stores a copy of the value at `value_index` under the string at `key_index`. Returns
    // nullptr, or the fixed message of the refused call ("strategy state limit exceeded" for the
    // key and key count, "strategy state accepts only bounded scalar/array/map values" for the
    // value); the store is unchanged then.
    const char* set(lua_State* L, int key_index, int value_index);

    std::size_t key_count() const { return key_count_; }

  private:
    int table_ref_ = LUA_NOREF;
    std::size_t key_count_ = 0;
};

}  // namespace quillmar
