function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
local function nest(n)
  if n == 0 then return end
  local co = coroutine.create(function()
    local x <close> = setmetatable({}, {__close = function() nest(n - 1) end})
    coroutine.yield()
  end)
  coroutine.resume(co)
  coroutine.close(co)
end
function on_bar(ctx) nest(20000) end
