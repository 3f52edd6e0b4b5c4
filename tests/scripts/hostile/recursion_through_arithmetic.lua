function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local mt = {}
  mt.__add = function(a, b) return setmetatable({}, mt) + b end
  return setmetatable({}, mt) + 1
end
