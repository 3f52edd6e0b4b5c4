#include "scripts/strategy/strategy_runtime.h"

#include <algorithm>
#include <new>
#include <utility>

#include "scripts/strategy/context_api.h"
#include "scripts/strategy/inspection.h"
#include "scripts/strategy/parameters.h"
#include "scripts/strategy/timeframe.h"

namespace quillmar {

struct StrategyRuntime::State {
    StrategyManifest manifest;
    ScriptLimits limits;
    // Declared before the engine: the engine's methods point at it until the engine is gone.
    std::unique_ptr<RunContext> run;
    std::unique_ptr<ScriptEngine> engine;
    bool has_on_start = false;
    bool has_on_end = false;
    // Whether the hook takes the context as its one argument (exactly one parameter, or only
    // `...`); another parameter count makes its call fail.
    bool on_start_takes_context = true;
    bool on_end_takes_context = true;
};

StrategyRuntime::StrategyRuntime(std::unique_ptr<State> state) : state_(std::move(state)) {}
StrategyRuntime::StrategyRuntime(StrategyRuntime&&) noexcept = default;
StrategyRuntime& StrategyRuntime::operator=(StrategyRuntime&&) noexcept = default;
StrategyRuntime::~StrategyRuntime() = default;

const StrategyManifest& StrategyRuntime::manifest() const {
    return state_->manifest;
}
bool StrategyRuntime::has_on_start() const {
    return state_->has_on_start;
}
bool StrategyRuntime::has_on_end() const {
    return state_->has_on_end;
}

StrategyRuntime::State& runtime_state(StrategyRuntime& runtime) {
    return *runtime.state_;
}

namespace {

std::expected<CallbackOutput, Diagnostic> call_hook(StrategyRuntime::State& state, const char* name,
                                                    std::size_t bar_index,
                                                    const ContextSnapshot& snapshot,
                                                    std::span<const FillView> fills, bool warmup,
                                                    bool orders_allowed) {
    RunContext& run = *state.run;
    const std::size_t bar_count = run.series.bar_count();
    run.cursor = bar_count == 0 ? 0 : std::min(bar_index, bar_count - 1);
    run.snapshot = &snapshot;
    run.fills = fills;
    run.warmup = warmup;
    run.orders_allowed = orders_allowed;
    run.indicator_calls = 0;
    auto called = state.engine->call_function(name, CallArguments{push_strategy_context, &run});
    run.snapshot = nullptr;
    run.fills = {};
    CallbackOutput output = std::exchange(run.output, CallbackOutput{});
    // A strategy plots about as much on every bar: room for as many points spares the next call
    // growing the list step by step.
    try {
        run.output.plots.reserve(output.plots.size());
    } catch (const std::bad_alloc&) {
        // the next call grows the list as it goes
    }
    // Whatever ended a hook call (error, limit, guard) is a run-time failure of the strategy.
    if (!called)
        return std::unexpected(error_diagnostic(DiagnosticPhase::Calculate, "strategy.runtime",
                                                std::move(called.error())));
    return output;
}

// Lua drops surplus arguments and fills missing ones with nil; a hook is held to the one
// parameter it is called with, as the strategy API states.
bool takes_context(const ScriptFunctionInfo& hook) {
    return hook.params == 1 || (hook.params == 0 && hook.vararg);
}

Diagnostic wrong_hook_parameters(const char* name) {
    return error_diagnostic(
        DiagnosticPhase::Calculate, "strategy.runtime",
        std::string("function not found: ") + name + "(" + kContextType.name + ")");
}

}  // namespace

std::expected<StrategyRuntime, std::vector<Diagnostic>> prepare_strategy_runtime(
    const PreparedStrategy& strategy, std::span<const Bar> bars, const ParamMaps& resolved) {
    if (!strategy.runnable()) return std::unexpected(strategy.inspection().diagnostics);

    const StrategyManifest& manifest = strategy.manifest();
    const ScriptLimits& limits = strategy.limits();
    const auto& capabilities = manifest.capabilities;
    if (std::find(capabilities.begin(), capabilities.end(), Capability::Flow) !=
            capabilities.end() &&
        !has_flow_data(bars)) {
        return std::unexpected(std::vector{
            error_diagnostic(DiagnosticPhase::Data, "strategy.data.flow.unavailable",
                             "this strategy requires flow data, but the snapshot has none")});
    }

    auto state = std::make_unique<StrategyRuntime::State>();
    state->limits = limits;
    ParamMaps params = merged_param_maps(manifest, resolved);
    state->manifest = manifest;

    state->run = std::make_unique<RunContext>(bars, std::move(params));
    state->run->base_timeframe_ms = smallest_bar_gap(bars);
    auto engine = ScriptEngine::create(limits);
    if (!engine) {
        return std::unexpected(std::vector{error_diagnostic(
            DiagnosticPhase::Calculate, "strategy.runtime", std::move(engine.error()))});
    }
    state->engine = std::move(*engine);
    if (auto registered = register_context_api(*state->engine, *state->run); !registered) {
        return std::unexpected(std::vector{error_diagnostic(
            DiagnosticPhase::Calculate, "strategy.runtime", std::move(registered.error()))});
    }
    if (auto compiled = state->engine->compile(strategy.source()); !compiled) {
        return std::unexpected(std::vector{error_diagnostic(
            DiagnosticPhase::Parse, "strategy.parse", std::move(compiled.error()))});
    }
    state->engine->enable_time_guard(limits.callback_budget_ms);
    // A chunk whose top level fails counts as defining both hooks, so that calling them fails
    // as every other hook call of that chunk does.
    const HookScan hooks = state->engine->scan_hooks();
    state->has_on_start = hooks.on_start.defined || hooks.error.has_value();
    state->has_on_end = hooks.on_end.defined || hooks.error.has_value();
    state->on_start_takes_context = !hooks.on_start.defined || takes_context(hooks.on_start);
    state->on_end_takes_context = !hooks.on_end.defined || takes_context(hooks.on_end);
    return StrategyRuntime(std::move(state));
}

std::expected<StrategyRuntime, std::vector<Diagnostic>> prepare_strategy_runtime(
    std::string_view source, std::span<const Bar> bars, const ParamMaps& resolved,
    const ScriptLimits& limits) {
    return prepare_strategy_runtime(
        prepare_strategy(std::string(source), limits, ScriptPrint::Silent), bars, resolved);
}

std::expected<StrategyRuntime, std::vector<Diagnostic>> prepare_strategy_runtime(
    std::string_view source, const BarSnapshot& snapshot, const ParamMaps& resolved,
    const ScriptLimits& limits) {
    return prepare_strategy_runtime(source, std::span<const Bar>(snapshot.bars), resolved, limits);
}

void set_run_timeframe(StrategyRuntime& runtime, std::uint64_t timeframe_ms) {
    if (timeframe_ms != 0) runtime_state(runtime).run->base_timeframe_ms = timeframe_ms;
}

void route_script_print(StrategyRuntime& runtime, ScriptPrint print) {
    ScriptEngine& engine = *runtime_state(runtime).engine;
    if (print == ScriptPrint::Silent) engine.silence_print();
    if (print == ScriptPrint::StandardError) engine.print_to(stderr);
}

void check_order_prices(StrategyRuntime& runtime, OrderPrices prices) {
    runtime_state(runtime).run->order_prices = prices;
}

std::expected<CallbackOutput, Diagnostic> call_on_start(StrategyRuntime& runtime,
                                                        const ContextSnapshot& snapshot) {
    auto& state = runtime_state(runtime);
    if (!state.has_on_start) return CallbackOutput{};
    if (!state.on_start_takes_context) return std::unexpected(wrong_hook_parameters("on_start"));
    return call_hook(state, "on_start", 0, snapshot, {}, true, false);
}

std::expected<CallbackOutput, Diagnostic> call_on_bar(StrategyRuntime& runtime,
                                                      std::size_t bar_index,
                                                      const ContextSnapshot& snapshot,
                                                      std::span<const FillView> fills,
                                                      bool warmup) {
    return call_hook(runtime_state(runtime), "on_bar", bar_index, snapshot, fills, warmup, true);
}

std::expected<CallbackOutput, Diagnostic> call_on_end(StrategyRuntime& runtime,
                                                      std::size_t bar_index,
                                                      const ContextSnapshot& snapshot) {
    auto& state = runtime_state(runtime);
    if (!state.has_on_end) return CallbackOutput{};
    if (!state.on_end_takes_context) return std::unexpected(wrong_hook_parameters("on_end"));
    return call_hook(state, "on_end", bar_index, snapshot, {}, true, false);
}

}  // namespace quillmar
