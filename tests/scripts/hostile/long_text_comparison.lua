function manifest()
  local a, b = ("x"):rep(131072), ("x"):rep(131071) .. "x"
  while true do local _ = a == b end
  strategy{id = "hostile", title = "Hostile", history = 1}
end
function on_bar(ctx) end
