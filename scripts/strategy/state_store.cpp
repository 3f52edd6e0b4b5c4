#include "scripts/strategy/state_store.h"

#include "scripts/lua_host/script_engine.h"

namespace quillmar {

namespace {

// Marks a key whose stored value is nil (a nil table value would erase the key).
const char kStoredNil = 0;

bool is_bounded(lua_State* L, int index, int level, std::size_t& budget);

// Checks the table at `index` as an array (keys exactly 1..n) or a map (string keys only).
bool is_bounded_table(lua_State* L, int index, int level, std::size_t& budget) {
    if (level >= kMaxStateDepth) {
        // Its elements would sit below the deepest level: only the empty table fits.
        lua_pushnil(L);
        if (lua_next(L, index) == 0) return true;
        lua_pop(L, 2);
        return false;
    }
    std::size_t string_keys = 0;
    std::size_t integer_keys = 0;
    lua_Integer largest = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        bool ok = true;
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::size_t length = 0;
            lua_tolstring(L, -2, &length);
            ok = length <= kMaxStateKeyBytes && ++string_keys <= kMaxStateMapLen;
        } else if (lua_type(L, -2) == LUA_TNUMBER && lua_isinteger(L, -2)) {
            const lua_Integer key = lua_tointeger(L, -2);
            if (key > largest) largest = key;
            ok = key >= 1 && ++integer_keys <= kMaxStateArrayLen;
        } else {
            ok = false;
        }
        ok = ok && !(string_keys > 0 && integer_keys > 0) &&
             is_bounded(L, lua_gettop(L), level + 1, budget);
        lua_pop(L, 1);
        if (!ok) {
            lua_pop(L, 1);
            return false;
        }
    }
    // Distinct integer keys, all at least 1, the largest equal to their count: exactly 1..n.
    return integer_keys == 0 || largest == static_cast<lua_Integer>(integer_keys);
}

bool is_bounded(lua_State* L, int index, int level, std::size_t& budget) {
    if (budget == 0) return false;
    --budget;
    switch (lua_type(L, index)) {
        case LUA_TNIL:
        case LUA_TBOOLEAN:
        case LUA_TNUMBER:
            return true;
        case LUA_TSTRING: {
            std::size_t length = 0;
            lua_tolstring(L, index, &length);
            return length <= kMaxStateStringBytes;
        }
        case LUA_TTABLE:
            if (!lua_checkstack(L, 3)) return false;
            return is_bounded_table(L, index, level, budget);
        default:
            return false;
    }
}

// Pushes a copy of the bounded value at `index`: tables are copied element by element (their
// metatables are not), everything else is immutable and pushed as is. Counts the values copied.
void push_copy(lua_State* L, int index, std::uint64_t& copied) {
    ++copied;
    if (lua_type(L, index) != LUA_TTABLE) {
        lua_pushvalue(L, index);
        return;
    }
    luaL_checkstack(L, 4, nullptr);
    const auto length = static_cast<int>(lua_rawlen(L, index));
    lua_createtable(L, length, length == 0 ? 0 : 0);
    const int copy = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        lua_pushvalue(L, -2);
        push_copy(L, lua_gettop(L) - 1, copied);
        lua_rawset(L, copy);
        lua_pop(L, 1);
    }
}

}  // namespace

void StateStore::get(lua_State* L, int key_index, int default_index) const {
    key_index = lua_absindex(L, key_index);
    default_index = lua_absindex(L, default_index);
    luaL_checkstack(L, 3, nullptr);
    if (table_ref_ == LUA_NOREF) {
        lua_pushvalue(L, default_index);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, table_ref_);
    lua_pushvalue(L, key_index);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        lua_pushvalue(L, default_index);
    } else if (lua_touserdata(L, -1) == &kStoredNil) {
        lua_pop(L, 2);
        lua_pushnil(L);
    } else {
        std::uint64_t copied = 0;
        push_copy(L, lua_gettop(L), copied);
        lua_replace(L, -3);
        lua_pop(L, 1);
        charge_operations(L, copied);
    }
}

const char* StateStore::set(lua_State* L, int key_index, int value_index) {
    key_index = lua_absindex(L, key_index);
    value_index = lua_absindex(L, value_index);
    luaL_checkstack(L, 4, nullptr);
    std::size_t key_length = 0;
    lua_tolstring(L, key_index, &key_length);
    if (key_length > kMaxStateKeyBytes) return "strategy state limit exceeded";
    if (table_ref_ == LUA_NOREF) {
        lua_newtable(L);
        table_ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, table_ref_);
    const int table = lua_gettop(L);
    lua_pushvalue(L, key_index);
    const bool present = lua_rawget(L, table) != LUA_TNIL;
    lua_pop(L, 1);
    if (!present && key_count_ >= kMaxStateKeys) {
        lua_pop(L, 1);
        return "strategy state limit exceeded";
    }
    std::size_t budget = kMaxStateValueNodes;
    const bool bounded = is_bounded(L, value_index, 0, budget);
    // Checking is charged as library work whatever its outcome, so that refused values cannot
    // burn time uncounted; copying costs about as much again.
    const std::size_t visited = kMaxStateValueNodes - budget;
    charge_operations(L, bounded ? 2 * visited : visited);
    if (!bounded) {
        lua_pop(L, 1);
        return "strategy state accepts only bounded scalar/array/map values";
    }
    lua_pushvalue(L, key_index);
    if (lua_isnil(L, value_index)) {
        lua_pushlightuserdata(L, const_cast<char*>(&kStoredNil));
    } else {
        std::uint64_t copied = 0;
        push_copy(L, value_index, copied);
    }
    lua_rawset(L, table);
    lua_pop(L, 1);
    if (!present) ++key_count_;
    return nullptr;
}

}  // namespace quillmar
