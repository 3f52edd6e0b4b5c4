function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local t = {}
  for i = 1, 4097 do t["k" .. i] = i end
end
