function manifest()
  setmetatable({}, {__gc = function() while true do end end})
end
function on_bar(ctx) end
