function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local n = 30
  return (("a"):rep(n)):match("^" .. ("a?"):rep(n) .. ("a"):rep(n) .. "$")
end
