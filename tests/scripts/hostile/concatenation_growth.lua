function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local s = "x"
  while true do s = s .. s end
end
