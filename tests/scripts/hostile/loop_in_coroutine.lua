function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local co = coroutine.wrap(function() while true do end end)
  while true do pcall(co) end
end
