function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  return string.format("%99999999999d", 1)
end
