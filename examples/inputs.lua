-- Band reversion with one input of each kind: buys when the close falls a given percentage below
-- its moving average (or sells short when it rises as far above, when shorts are allowed) and
-- leaves the position when the close is back at the average.

function manifest()
  strategy{
    id = "band-reversion",
    title = "Band reversion",
    description = "Trades back towards the moving average from a percentage band around it.",
    history = 30,
    capabilities = {"bars"},
    pyramiding = 1,
  }
  input_float("band_percent", 0.3, 0.01, 20.0, {
    label = "Band (%)",
    group = "Signal",
    tooltip = "Distance from the average that triggers a trade",
  })
  input_int("length", 20, 2, 500, {label = "Average length", group = "Signal"})
  input_bool("allow_short", false, {label = "Allow shorts", group = "Orders"})
end

local function deviation_percent(ctx)
  local close = ctx:bars():close()
  local average = ctx:sma(close, ctx:param_int("length")):current()
  local price = close:current()
  if average == nil or price == nil or average == 0 then
    return nil
  end
  return (price - average) / average * 100
end

function on_bar(ctx)
  if ctx:is_warmup() then
    return
  end
  local deviation = deviation_percent(ctx)
  if deviation == nil then
    return
  end
  local band = ctx:param("band_percent")
  local position = ctx:position_size()
  local size = {size = {kind = "equity_percent", value = 50}}
  if position == 0 then
    -- An id that has filled can never be used again: each entry is named after its bar, and the
    -- state store remembers it for the close.
    local id = nil
    if deviation < -band then
      id = "long." .. ctx:bar_index()
      ctx:entry(id, "long", size)
    elseif deviation > band and ctx:param_bool("allow_short") then
      id = "short." .. ctx:bar_index()
      ctx:entry(id, "short", size)
    end
    if id ~= nil then
      ctx:state_set("entry", id)
    end
  elseif (position > 0 and deviation >= 0) or (position < 0 and deviation <= 0) then
    -- Back at the average: the close order is named after the entry, so it is new each time.
    ctx:close(ctx:state_get("entry", "entry." .. ctx:bar_index()))
  end
end
