function manifest()
  load("return 1")()
end
function on_bar(ctx) end
