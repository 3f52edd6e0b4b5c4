function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local part = ("x"):rep(1000)
  local parts = {}
  for i = 1, 200 do parts[i] = part end
  return table.concat(parts)
end
