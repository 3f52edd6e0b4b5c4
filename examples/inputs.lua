-- Band reversion with one input of each kind: buys when the close falls a given percentage
-- below its moving average, sells (or goes short, when allowed) when it rises as far above.

function manifest()
  strategy{
    id = "band-reversion",
    title = "Band reversion",
    description = "Trades back towards the moving average from a percentage band around it.",
    history = 30,
    capabilities = {"bars"},
    pyramiding = 1,
  }
  input_float("band_percent", 1.5, 0.1, 20.0, {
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
  local size = {size = {kind = "equity_percent", value = 50}}
  if deviation < -band and ctx:position_size() <= 0 then
    ctx:entry("long", "long", size)
  elseif deviation > band then
    if ctx:param_bool("allow_short") then
      if ctx:position_size() >= 0 then
        ctx:entry("short", "short", size)
      end
    elseif ctx:position_size() > 0 then
      ctx:close("long")
    end
  end
end
