function manifest()
  return string.dump(manifest)
end
function on_bar(ctx) end
