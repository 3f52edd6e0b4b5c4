function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local t = setmetatable({}, {__index = function(t, k) return t[k .. "x"] end})
  return t.a
end
