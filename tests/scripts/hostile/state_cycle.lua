function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local t = {}
  t[1] = t
  ctx:state_set("cycle", t)
end
