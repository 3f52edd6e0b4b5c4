-- A limit entry that waits only so long: offers to buy a little below the close, cancels the
-- offer when it has not filled within a number of bars, and leaves a filled position after it
-- has been held for a number of bars.

function manifest()
  strategy{
    id = "limit-timeout",
    title = "Dip bid with a time limit",
    description = "A limit buy below the close, cancelled when unfilled after N bars.",
    history = 2,
    capabilities = {"bars"},
  }
  input_float("offset_percent", 0.03, 0.001, 10.0, {label = "Bid below the close (%)"})
  input_int("wait_bars", 5, 1, 1000, {label = "Bars to wait for a fill"})
  input_int("hold_bars", 10, 1, 1000, {label = "Bars to hold the position"})
end

function on_bar(ctx)
  if ctx:is_warmup() then
    return
  end
  local bar = ctx:bar_index()
  local pending = ctx:state_get("pending", nil)  -- {id = ..., placed = bar} while an offer works

  if ctx:position_size() == 0 then
    if pending ~= nil then
      if bar - pending.placed >= ctx:param_int("wait_bars") then
        ctx:cancel(pending.id)  -- a cancelled id is never used again, like a filled one
        ctx:state_set("pending", nil)
      end
      return
    end
    local price = ctx:bars():close():current() * (1 - ctx:param("offset_percent") / 100)
    local id = "bid." .. bar
    ctx:entry(id, "long", {kind = "limit", price = price, size = {kind = "cash", value = 1000}})
    ctx:state_set("pending", {id = id, placed = bar})
    return
  end

  -- In a position: the offer filled (at the start of this bar or earlier).
  if pending ~= nil then
    ctx:state_set("held", {id = pending.id, since = bar})
    ctx:state_set("pending", nil)
  end
  local held = ctx:state_get("held", {id = "bid", since = bar})
  if bar - held.since >= ctx:param_int("hold_bars") then
    ctx:close(held.id)
  end
end
