function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  error(setmetatable({}, {__tostring = function() while true do end end}))
end
