function manifest()
  require("socket.core")
end
function on_bar(ctx) end
