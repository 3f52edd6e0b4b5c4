function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  return ("abc"):gsub("%w", function(c) while true do end end)
end
