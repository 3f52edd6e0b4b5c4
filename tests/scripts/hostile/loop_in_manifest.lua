function manifest()
  while true do end
end
function on_bar(ctx) end
