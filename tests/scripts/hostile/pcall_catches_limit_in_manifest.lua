function manifest()
  while true do pcall(function() while true do end end) end
end
function on_bar(ctx) end
