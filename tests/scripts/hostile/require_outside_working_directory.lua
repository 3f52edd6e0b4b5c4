function manifest()
  require("../../../CMakeLists")
end
function on_bar(ctx) end
