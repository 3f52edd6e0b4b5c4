function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
-- Comparing two distinct 128 KiB texts is one instruction but a long memcmp: the operation
-- limit lies far beyond the hook's wall-time budget.
function on_bar(ctx)
  local a, b = ("x"):rep(131072), ("x"):rep(131071) .. "x"
  while true do
    local _ = a == b, a == b, a == b, a == b, a == b, a == b, a == b, a == b
  end
end
