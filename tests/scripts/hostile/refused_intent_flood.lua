function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
-- A thousand cancels of ids that are not working on every bar: each is refused and recorded.
function on_bar(ctx)
  for i = 1, 1000 do ctx:cancel("missing." .. i) end
end
