function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  return (("a"):rep(131072)):find(".-b")
end
