function manifest()
  require("modules.requires_itself")
end
function on_bar(ctx) end
