function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local s = (""):rep(1 << 62)
  assert(s == "")
end
