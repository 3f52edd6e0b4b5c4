function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
-- Each call first checks that no earlier call changed the string library, then tries to.
function on_bar(ctx)
  assert(("x"):upper() == "X" and string.upper == ("x").upper)
  assert(not pcall(function() getmetatable("").__index.upper = nil end))
  assert(not pcall(function() string.upper = nil end))
  assert(not pcall(rawset, string, "upper", nil))
  assert(not pcall(setmetatable, "", {}))
end
