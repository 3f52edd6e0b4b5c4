function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  ctx:state_set("ctx", ctx)
end
