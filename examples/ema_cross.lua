-- EMA cross: goes long when the fast EMA of the close crosses above the slow one and leaves the
-- position when it crosses back below.

function manifest()
  strategy{
    id = "ema-cross",
    title = "EMA cross",
    description = "Long on a fast/slow EMA cross-over, flat on the cross-under.",
    history = 50,
    capabilities = {"bars"},
  }
  input_int("fast", 12, 2, 200, {label = "Fast EMA", group = "Averages"})
  input_int("slow", 26, 3, 400, {label = "Slow EMA", group = "Averages"})
end

function on_bar(ctx)
  local close = ctx:bars():close()
  local fast = ctx:ema(close, ctx:param_int("fast"))
  local slow = ctx:ema(close, ctx:param_int("slow"))
  if ctx:is_warmup() then
    return
  end
  if ctx:cross_over(fast, slow) and ctx:position_size() <= 0 then
    -- An order id that has filled can never be used again: each entry is named after its bar,
    -- and the state store remembers it for the close.
    local id = "long." .. ctx:bar_index()
    ctx:entry(id, "long", {size = {kind = "cash", value = 1000}})
    ctx:state_set("entry", id)
  elseif ctx:cross_under(fast, slow) and ctx:position_size() > 0 then
    ctx:close(ctx:state_get("entry", "long"))
  end
end
