function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  return ("x"):rep(1000):rep(1 << 40)
end
