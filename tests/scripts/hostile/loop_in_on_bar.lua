function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  while true do end
end
