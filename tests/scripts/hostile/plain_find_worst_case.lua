function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx)
  local text = ("a"):rep(131072)
  local needle = ("a"):rep(65536) .. "b"
  for i = 1, 1000 do text:find(needle, 1, true) end
end
