function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
-- The state store copies a value in full and keeps it for the run: a table shared 20 times
-- over stores 20 real copies, and every bar adds a new key of them. (Small steps on many bars
-- keep each hook far below the wall-time budget.)
function on_bar(ctx)
  local inner = {}
  for i = 1, 1024 do inner[i] = i + 0.5 end
  local outer = {}
  for i = 1, 20 do outer[i] = inner end
  ctx:state_set("bar" .. ctx:bar_index(), outer)
end
