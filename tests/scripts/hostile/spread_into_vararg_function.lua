function manifest()
  local t = {}
  for i = 1, 40000 do t[i] = i end
  local function pass(...) return ... end
  local function spin(...) while true do local _ = pass(...) end end
  spin(table.unpack(t))
  strategy{id = "hostile", title = "Hostile", history = 1}
end
function on_bar(ctx) end
