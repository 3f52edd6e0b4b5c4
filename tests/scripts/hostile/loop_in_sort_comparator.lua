function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  table.sort({3, 1, 2}, function(a, b) while true do end end)
end
