function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local t = {}
  for i = 1, 100001 do table.insert(t, i) end
end
