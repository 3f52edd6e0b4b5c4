// Exact argument checks of the run's host functions. A host function accepts only the argument
// types it lists; any other call is the script error
// "function not found: NAME(TYPE, ...)" naming the Lua types given (host objects by their type
// name, numbers as "integer" or "float"), as if no function of that signature existed.
//
// These helpers may raise Lua errors (longjmp): call them before any C++ object with a
// destructor is alive in the calling frame.
#pragma once

#include <initializer_list>

#include <lua.hpp>

namespace quillmar {

// Script-visible names of the run's host types (also their metatable names in the registry).
inline constexpr const char* kContextTypeName = "StrategyContext";
inline constexpr const char* kBarsTypeName = "StrategyBars";
inline constexpr const char* kSeriesTypeName = "CausalSeries";

enum class HostArg {
    Any,      // every value, nil included
    String,
    Integer,  // math.type "integer" only
    Map,      // a table whose keys are all strings (the empty table too)
    Context,
    Bars,
    Series,
};

// Raises "function not found" unless the stack holds exactly `expected.size()` values of the
// listed types.
void check_host_arguments(lua_State* L, const char* name, std::initializer_list<HostArg> expected);

// True when the table at `index` has only string keys (raw traversal, no metamethods).
bool is_object_map(lua_State* L, int index);

// The type name a script error shows for the value at `index`.
const char* host_type_name(lua_State* L, int index);

// Raises `message` as a script error carrying the position of the calling script line.
[[noreturn]] void raise_host_error(lua_State* L, const char* message);

}  // namespace quillmar
