function manifest()
  rawset(string, "upper", print)
end
function on_bar(ctx) end
