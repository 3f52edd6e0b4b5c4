function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  require("modules.endless_loop")
end
