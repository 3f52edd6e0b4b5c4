-- Stop and target as one exit: goes long when the close crosses above its moving average and,
-- once the entry has filled, protects it with an exit that holds both a stop below and a target
-- above the fill price. Whichever the price reaches first fills and cancels the other
-- (one-cancels-other); when one bar touches both, the stop is taken and the report warns.

function manifest()
  strategy{
    id = "oco-exit",
    title = "Cross with stop and target",
    description = "Long on a cross above the average, out at a stop or a target.",
    history = 30,
    capabilities = {"bars"},
  }
  input_int("length", 20, 2, 500, {label = "Average length"})
  input_float("stop_percent", 0.05, 0.01, 20.0, {label = "Stop distance (%)", group = "Exit"})
  input_float("target_percent", 0.1, 0.01, 50.0, {label = "Target distance (%)", group = "Exit"})
end

function on_bar(ctx)
  local close = ctx:bars():close()
  local average = ctx:sma(close, ctx:param_int("length"))
  if ctx:is_warmup() then
    return
  end

  -- The entry filled at the start of this bar: place the exit around its fill price.
  for _, fill in ipairs(ctx:fills()) do
    if fill.order_id == ctx:state_get("entry", "") then
      local stop = fill.price * (1 - ctx:param("stop_percent") / 100)
      local target = fill.price * (1 + ctx:param("target_percent") / 100)
      -- Both legs share this exit id: "exit.N.stop" and "exit.N.limit".
      ctx:exit("exit." .. ctx:bar_index(), fill.order_id, {stop = stop, limit = target})
    end
  end

  if ctx:position_size() == 0 and ctx:cross_over(close, average) then
    local id = "long." .. ctx:bar_index()
    ctx:entry(id, "long", {size = {kind = "cash", value = 1000}})
    ctx:state_set("entry", id)
  end
end
