function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
local function dive(n) return 1 + dive(n + 1) end
function on_bar(ctx) dive(1) end
