function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  for i = 1, 257 do ctx:state_set("k" .. i, i) end
end
