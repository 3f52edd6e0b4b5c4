function manifest()
  local text = (" "):rep(131070) .. "1"
  while true do tonumber(text) end
  strategy{id = "hostile", title = "Hostile", history = 1}
end
function on_bar(ctx) end
