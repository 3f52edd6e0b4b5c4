function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
-- A hundred buy limits far below the market on every bar: none ever fills.
function on_bar(ctx)
  local bar = ctx:bar_index()
  for i = 1, 100 do
    ctx:order("b" .. bar .. "." .. i, "buy",
              {kind = "limit", price = 1, size = {kind = "contracts", value = 0.01}})
  end
  local open = ctx:open_orders()
  assert(#open <= 1000)
end
