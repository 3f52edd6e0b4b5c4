-- Always in the market: long while the close is above its moving average, short while it is
-- below. A reversal is one entry for the position plus the new one: an entry in the opposite
-- direction first nets against the open position and only its excess opens the other side.

function manifest()
  strategy{
    id = "reversal",
    title = "Long/short reversal",
    description = "Long above the average, short below it, reversing in one order.",
    history = 30,
    capabilities = {"bars"},
  }
  input_int("length", 20, 2, 500, {label = "Average length"})
  input_float("quantity", 0.01, 0.000001, 1000000.0, {label = "Position size (units)"})
end

function on_bar(ctx)
  local close = ctx:bars():close()
  local average = ctx:sma(close, ctx:param_int("length"))
  if ctx:is_warmup() then
    return
  end
  local position = ctx:position_size()
  local quantity = ctx:param("quantity")
  -- Short 0.01 and a long entry of 0.02: 0.01 closes the short, 0.01 opens the long.
  if ctx:cross_over(close, average) and position <= 0 then
    local size = {kind = "contracts", value = quantity + math.abs(position)}
    ctx:entry("long." .. ctx:bar_index(), "long", {size = size})
  elseif ctx:cross_under(close, average) and position >= 0 then
    local size = {kind = "contracts", value = quantity + math.abs(position)}
    ctx:entry("short." .. ctx:bar_index(), "short", {size = size})
  end
end
