local x = (((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1)))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))
function manifest() strategy{id = "hostile", title = "Hostile", history = 1} end
function on_bar(ctx) end
