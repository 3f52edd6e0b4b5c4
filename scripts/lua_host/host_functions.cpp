// Helpers for host functions: exact argument checks, the "function not found" and script errors,
// table shapes, and host objects that are valid only in the script call that made them.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include <cstdlib>

#include "scripts/lua_host/engine_state.h"
#include "scripts/lua_host/script_engine.h"

namespace quillmar {

using namespace lua_host;

namespace {

// Every full userdata a script can reach is one of these: the type it was made for travels with
// it, so reading one back costs no metatable lookup.
struct HostObjectBox {
    void* object;
    std::uint64_t call_serial;
    const HostType* type;
};

const HostTypeEntry* registered_type(const EngineState* s, const HostType& type) {
    for (int i = 0; i < s->host_type_count; ++i)
        if (s->host_types[i].type == &type) return &s->host_types[i];
    return nullptr;
}

}  // namespace

TableShape table_shape(lua_State* L, int index) {
    index = lua_absindex(L, index);
    lua_Integer count = 0;
    lua_Integer max_key = 0;
    bool all_strings = true;
    bool all_positive = true;
    luaL_checkstack(L, 3, "table shape");
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        lua_pop(L, 1);
        ++count;
        if (lua_type(L, -1) == LUA_TSTRING) {
            all_positive = false;
        } else {
            all_strings = false;
            if (lua_isinteger(L, -1) && lua_tointeger(L, -1) >= 1) {
                lua_Integer key = lua_tointeger(L, -1);
                if (key > max_key) max_key = key;
            } else {
                all_positive = false;
            }
        }
    }
    charge_operations(L, static_cast<std::uint64_t>(count));
    if (count == 0) return TableShape::Empty;
    if (all_strings) return TableShape::Map;
    if (all_positive && max_key == count) return TableShape::Array;
    return TableShape::Other;
}

namespace {

bool argument_matches(lua_State* L, int index, const ArgSpec& spec) {
    int type = lua_type(L, index);
    switch (spec.kind) {
        case ArgKind::Nil:
            return type == LUA_TNIL;
        case ArgKind::Boolean:
            return type == LUA_TBOOLEAN;
        case ArgKind::Integer:
            return type == LUA_TNUMBER && lua_isinteger(L, index);
        case ArgKind::Float:
            return type == LUA_TNUMBER && !lua_isinteger(L, index);
        case ArgKind::Number:
            return type == LUA_TNUMBER;
        case ArgKind::String:
            return type == LUA_TSTRING;
        case ArgKind::Table:
            return type == LUA_TTABLE;
        case ArgKind::Function:
            return type == LUA_TFUNCTION;
        case ArgKind::Any:
            return type != LUA_TNONE;
        case ArgKind::Map: {
            if (type != LUA_TTABLE) return false;
            TableShape shape = table_shape(L, index);
            return shape == TableShape::Empty || shape == TableShape::Map;
        }
        case ArgKind::Array: {
            if (type != LUA_TTABLE) return false;
            TableShape shape = table_shape(L, index);
            return shape == TableShape::Empty || shape == TableShape::Array;
        }
        case ArgKind::Host:
            break;  // arguments_match reads host objects itself
    }
    return false;
}

void push_type_label(lua_State* L, int index) {
    int type = lua_type(L, index);
    if (type == LUA_TNUMBER) {
        lua_pushstring(L, lua_isinteger(L, index) ? "integer" : "float");
    } else if (type == LUA_TUSERDATA) {
        int name_type = luaL_getmetafield(L, index, "__name");  // host objects name their type
        if (name_type == LUA_TSTRING) return;
        if (name_type != LUA_TNIL) lua_pop(L, 1);
        lua_pushliteral(L, "userdata");
    } else {
        lua_pushstring(L, lua_typename(L, type));
    }
}

}  // namespace

bool arguments_match(lua_State* L, std::initializer_list<ArgSpec> spec, void** objects) {
    if (lua_gettop(L) != static_cast<int>(spec.size())) return false;
    int index = 1;
    for (const ArgSpec& arg : spec) {
        if (arg.kind == ArgKind::Any) {
            // Every index up to the count just compared holds a value.
        } else if (arg.kind == ArgKind::Host) {
            void* object =
                arg.host_type != nullptr ? to_host_object(L, index, *arg.host_type) : nullptr;
            if (object == nullptr) return false;
            if (objects != nullptr) objects[index - 1] = object;
        } else if (!argument_matches(L, index, arg)) {
            return false;
        }
        ++index;
    }
    return true;
}

void raise_function_not_found(lua_State* L, const char* name) {
    int count = lua_gettop(L);
    luaL_checkstack(L, 4, "function not found");
    luaL_where(L, 1);
    lua_pushfstring(L, "function not found: %s(", name);
    for (int i = 1; i <= count; ++i) {
        if (i > 1) lua_pushliteral(L, ", ");
        push_type_label(L, i);
        lua_concat(L, i > 1 ? 3 : 2);
    }
    lua_pushliteral(L, ")");
    lua_concat(L, 3);
    lua_error(L);
    std::abort();
}

void raise_script_error(lua_State* L, const char* message) {
    luaL_error(L, "%s", message);
    std::abort();
}

void push_host_object(lua_State* L, const HostType& type, void* object) {
    const EngineState* s = engine_state(L);
    auto* box = static_cast<HostObjectBox*>(lua_newuserdatauv(L, sizeof(HostObjectBox), 0));
    box->object = object;
    box->call_serial = s->call_serial;
    box->type = &type;
    const HostTypeEntry* entry = registered_type(s, type);
    if (entry == nullptr) luaL_error(L, "host type %s is not registered", type.name);
    lua_rawgeti(L, LUA_REGISTRYINDEX, entry->metatable_slot);
    lua_setmetatable(L, -2);
}

void push_kept_host_object(lua_State* L, const HostType& type, void* object) {
    EngineState* s = engine_state(L);
    auto* entry = const_cast<HostTypeEntry*>(registered_type(s, type));
    if (entry == nullptr) luaL_error(L, "host type %s is not registered", type.name);
    if (entry->kept_box == nullptr) {
        push_host_object(L, type, object);
        lua_pushvalue(L, -1);
        entry->kept_slot = luaL_ref(L, LUA_REGISTRYINDEX);
        entry->kept_box = lua_touserdata(L, -1);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, entry->kept_slot);
    auto* box = static_cast<HostObjectBox*>(lua_touserdata(L, -1));
    box->object = object;
    box->call_serial = s->call_serial;
}

void push_reusable_host_object(lua_State* L, const HostType& type, void* object,
                               ReusableHostObject& slot) {
    EngineState* s = engine_state(L);
    if (auto* box = static_cast<HostObjectBox*>(slot.box); box != nullptr) {
        if (box->call_serial == s->call_serial) {
            push_host_object(L, type, object);
            return;
        }
        box->call_serial = s->call_serial;
        renumber_userdata(s, box);
        lua_rawgeti(L, LUA_REGISTRYINDEX, slot.ref);
        return;
    }
    push_host_object(L, type, object);
    lua_pushvalue(L, -1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    slot.ref = ref;
    slot.box = lua_touserdata(L, -1);
}

void* to_host_object(lua_State* L, int index, const HostType& type) {
    const auto* box = static_cast<const HostObjectBox*>(lua_touserdata(L, index));
    // A light userdata has no length, and the engine's other full userdata (a module's text, a
    // pattern iterator's state) never reach a script; the size rules out even those.
    if (box == nullptr || lua_rawlen(L, index) != sizeof(HostObjectBox) || box->type != &type)
        return nullptr;
    return box->call_serial == engine_state(L)->call_serial ? box->object : nullptr;
}

}  // namespace quillmar
