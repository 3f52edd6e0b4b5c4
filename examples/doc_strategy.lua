-- EMA cross: go long when the fast EMA crosses above the slow one, go flat when it crosses below.
function manifest()
  strategy{
    api_version = 3,
    id = "doc.ema_cross",
    title = "EMA Cross",
    description = "Long on a fast/slow EMA cross above, flat on the cross below.",
    history = 50,
    capabilities = {"bars"},
    pyramiding = 0,
  }
  input_int("fast", 12, 2, 200, {label = "Fast EMA"})
  input_int("slow", 26, 3, 400, {label = "Slow EMA"})
  input_float("stop_pct", 2.0, 0.1, 20.0, {label = "Stop distance %", group = "Risk"})
end

function on_bar(ctx)
  local close = ctx:bars():close()
  local fast = ctx:ema(close, ctx:param_int("fast"))
  local slow = ctx:ema(close, ctx:param_int("slow"))
  ctx:plot("ema_fast", fast:current(), {color = "#4FC3F7"})
  ctx:plot("ema_slow", slow:current(), {color = "#FFB74D"})
  if ctx:is_warmup() then
    return
  end

  local price = close:current()
  if price == nil then
    return
  end
  if ctx:cross_over(fast, slow) and ctx:position_size() <= 0 then
    -- An id that has filled can never be used again, so each entry gets the bar's index.
    local id = "long." .. ctx:bar_index()
    local stop = price * (1 - ctx:param("stop_pct") / 100)
    ctx:entry(id, "long", {size = {kind = "equity_percent", value = 25}, risk = {stop_price = stop}})
    ctx:state_set("entry", id)
  elseif ctx:cross_under(fast, slow) and ctx:position_size() > 0 then
    ctx:close(ctx:state_get("entry", "long"))
  end
end
