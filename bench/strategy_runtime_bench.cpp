// The strategy side of a 100000-bar run: preparation and one `on_bar` call per bar of a typical
// strategy (bar series, two cached averages, a cross, state, a plot and an entry now and then).
// Prints the preparation time, the time of all hook calls and the time per call to standard
// error, as wall time and as the processor time the process was given (which a shared machine
// disturbs less). With several passes (each on a runtime prepared afresh) it prints the best and
// the median pass.
//
//   strategy_runtime_bench [bars] [strategy.lua] [passes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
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

struct Pass {
    double prepare_s = 0.0;
    double calls_s = 0.0;
    double calls_cpu_s = 0.0;
    std::size_t intents = 0;
};

// One runtime over all bars; false (after printing why) when the strategy fails.
bool run_pass(const std::string& source, const BarSnapshot& snapshot, Pass& pass) {
    auto start = Clock::now();
    auto runtime = prepare_strategy_runtime(source, snapshot, ParamMaps{}, ScriptLimits{});
    if (!runtime) {
        std::fprintf(stderr, "preparation failed: %s\n", runtime.error().front().message.c_str());
        return false;
    }
    pass.prepare_s = seconds_since(start);

    const ContextSnapshot context;
    const double cpu_start = cpu_seconds();
    start = Clock::now();
    for (std::size_t i = 0; i < snapshot.bars.size(); ++i) {
        const bool warmup = i + 1 < runtime->manifest().history;
        auto output = call_on_bar(*runtime, i, context, {}, warmup);
        if (!output) {
            std::fprintf(stderr, "on_bar %zu failed: %s\n", i, output.error().message.c_str());
            return false;
        }
        pass.intents += output->intents.size();
    }
    pass.calls_s = seconds_since(start);
    pass.calls_cpu_s = cpu_seconds() - cpu_start;
    return true;
}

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
    const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const BarSnapshot snapshot = generate_synthetic_bars(bar_count);

    std::vector<Pass> done;
    for (int p = 0; p < passes; ++p) {
        Pass pass;
        if (!run_pass(source, snapshot, pass)) return 1;
        done.push_back(pass);
    }
    const double bars = static_cast<double>(std::max<std::size_t>(bar_count, 1));
    const auto per_call_us = [&](double Pass::*field, bool median) {
        std::vector<double> values;
        for (const Pass& pass : done) values.push_back(pass.*field);
        std::sort(values.begin(), values.end());
        return values[median ? values.size() / 2 : 0] * 1e6 / bars;
    };
    std::fprintf(stderr,
                 "bars %zu  prepare %.3f s  intents %zu  per call %.2f us wall, %.2f us cpu",
                 bar_count, done.front().prepare_s, done.front().intents,
                 per_call_us(&Pass::calls_s, false), per_call_us(&Pass::calls_cpu_s, false));
    if (passes > 1)
        std::fprintf(stderr, " (best of %d passes; median %.2f us wall, %.2f us cpu)", passes,
                     per_call_us(&Pass::calls_s, true), per_call_us(&Pass::calls_cpu_s, true));
    std::fputc('\n', stderr);
    return 0;
}
