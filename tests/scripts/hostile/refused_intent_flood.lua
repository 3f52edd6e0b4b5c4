function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
-- A hundred cancels of ids that are not working on every bar: each is refused and recorded.
function on_bar(ctx)
  for i = 1, 100 do ctx:cancel("missing." .. i) end
end
