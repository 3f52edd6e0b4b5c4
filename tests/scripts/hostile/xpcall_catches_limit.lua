function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  while true do xpcall(function() while true do end end, function() while true do end end) end
end
