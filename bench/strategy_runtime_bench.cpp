// The strategy side of a 100000-bar run: preparation and one `on_bar` call per bar of a typical
// strategy (bar series, two cached averages, a cross, state, a plot and an entry now and then).
// Prints the preparation time, the time of all hook calls and the time per call to standard
// error.
//
//   strategy_runtime_bench [bars] [strategy.lua]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "market/synthetic_bars.h"
#include "scripts/strategy/strategy_runtime.h"

using namespace quillmar;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr const char* kStrategy = R"(
function manifest()
  strategy{id = 'bench.cross', title = 'Bench cross', history = 30}
  input_int('fast', 12, 2, 200, {})
  input_int('slow', 26, 2, 400, {})
end

function on_bar(ctx)
  local close = ctx:bars():close()
  local fast = ctx:ema(close, ctx:param_int('fast'))
  local slow = ctx:sma(close, ctx:param_int('slow'))
  ctx:plot('fast', fast:current(), {})
  local seen = ctx:state_get('seen', 0)
  ctx:state_set('seen', seen + 1)
  if ctx:is_warmup() then return end
  if ctx:cross_over(fast, slow) then
    ctx:entry('long', 'long', {size = {kind = 'contracts', value = 1}})
  elseif ctx:cross_under(fast, slow) then
    ctx:close('long')
  end
end
)";

}  // namespace

int main(int argc, char** argv) {
    const std::size_t bar_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    std::string source = kStrategy;
    if (argc > 2) {
        std::ifstream file(argv[2], std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        source = text.str();
    }
    const BarSnapshot snapshot = generate_synthetic_bars(bar_count);

    auto start = Clock::now();
    auto runtime = prepare_strategy_runtime(source, snapshot, ParamMaps{}, ScriptLimits{});
    if (!runtime) {
        std::fprintf(stderr, "preparation failed: %s\n", runtime.error().front().message.c_str());
        return 1;
    }
    const double prepare_s = seconds_since(start);

    ContextSnapshot context;
    std::size_t intents = 0;
    start = Clock::now();
    for (std::size_t i = 0; i < bar_count; ++i) {
        const bool warmup = i + 1 < runtime->manifest().history;
        auto output = call_on_bar(*runtime, i, context, {}, warmup);
        if (!output) {
            std::fprintf(stderr, "on_bar %zu failed: %s\n", i, output.error().message.c_str());
            return 1;
        }
        intents += output->intents.size();
    }
    const double calls_s = seconds_since(start);
    std::fprintf(
        stderr, "bars %zu  prepare %.3f s  on_bar calls %.3f s  per call %.2f us  intents %zu\n",
        bar_count, prepare_s, calls_s, calls_s * 1e6 / static_cast<double>(bar_count), intents);
    return 0;
}
