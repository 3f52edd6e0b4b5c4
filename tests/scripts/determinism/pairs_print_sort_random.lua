-- Everything here must print and report the same bytes in every process: object keys whose
-- addresses change from run to run, printed tables, formatting, a sort with a comparator and
-- random numbers. The manifest and two bars print the whole description; the other bars only
-- draw, so that no hook comes near the wall-time budget and little is written during a run.
local function describe(label)
  local objects, t = {}, {}
  for i = 1, 20 do objects[i] = {id = i} end
  for i = 20, 1, -1 do
    t[objects[i]] = i
    t["k" .. i] = i * 2
  end
  t[describe] = "f"
  t[coroutine.create(print)] = "co"
  local seen = {}
  for k, v in pairs(t) do
    seen[#seen + 1] = type(k) == "table" and ("t" .. k.id) or tostring(v)
  end
  print(label, table.concat(seen, ","))
  print({}, objects[1], print, coroutine.create(print), nil, 1.5, 2 ^ 63, -0.0)
  print(string.format("%s %d %5.3f %q %x %g %10.4s|", {}, 42, math.pi, "a\nb", 255, 1e300, "abcdefg"))
  local xs = {}
  for i = 1, 50 do xs[i] = math.random(1, 1000) end
  table.sort(xs, function(a, b) return a > b end)
  print(table.concat(xs, " "))
  print(math.random(), math.random(1 << 40), math.random(-5, 5))
end

function manifest()
  describe("manifest")
  strategy{id = "determinism", title = "Determinism", history = 1}
end

function on_bar(ctx)
  local bar = ctx:bar_index()
  if bar == 0 or bar == 37 then describe("bar " .. bar) end
  ctx:plot("noise", math.random(), {})
  if math.random() < 0.2 then
    ctx:entry("e" .. bar, math.random() < 0.5 and "long" or "short",
              {size = {kind = "cash", value = 500}})
  end
end
