function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  return (("a"):rep(5000)):find((".-"):rep(12) .. "b")
end
