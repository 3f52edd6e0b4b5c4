// Internal to the Lua host: Lua's pattern functions on a matcher whose every step is charged to
// the call's operation count, so that no pattern can run longer than the operation limit allows
// (Lua's own matcher has no bound: ('.-b') over 131072 bytes runs for minutes).
//
// Same pattern syntax, results and error messages as Lua 5.4's string.find, string.match,
// string.gmatch and string.gsub; results of gsub are held to the string cap while they grow.
#pragma once

#include <lua.hpp>

namespace quillmar::lua_host {

int pattern_find(lua_State* L);
int pattern_match(lua_State* L);
int pattern_gmatch(lua_State* L);
int pattern_gsub(lua_State* L);

}  // namespace quillmar::lua_host
