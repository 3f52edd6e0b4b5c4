/*
 * Turns a strategy's source into a runtime whose hooks can be called bar by bar. Preparation
 * inspects the source, checks that required flow data exists, creates the engine, builds the run
 * context on its Lua state and installs the script API, and it stops at the first step that fails.
 * Each hook call then goes through call_hook, which places the call's inputs in the shared
 * RunContext, lets the engine run the script and takes the collected output away. Because that
 * context is shared, calls on one runtime must not overlap.
 */
#include "scripts/src/strategy/strategy_runtime.h"

#include <algorithm>
#include <utility>

#include "scripts/src/strategy/context_api.h"
#include "scripts/src/strategy/hook_engine.h"
#include "scripts/src/strategy/parameters.h"

namespace quillmar {

// Members are destroyed in reverse order, so run, whose StateStore is built on the engine's Lua
// state, goes before engine. Keep engine declared ahead of run.
struct StrategyRuntime::State {
    StrategyManifest manifest;
    ScriptLimits limits;
    std::unique_ptr<HookEngine> engine;
    std::unique_ptr<RunContext> run;
    int context_ref = LUA_NOREF;  // the one StrategyContext object, reused by every call
    bool has_on_start = false;
    bool has_on_end = false;
};

StrategyRuntime::StrategyRuntime(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving a runtime transfers only the pointer, so the State and the RunContext that the Lua
// context object refers to keep their addresses. A moved-from runtime holds no state, and its
// accessors must not be called.
StrategyRuntime::StrategyRuntime(StrategyRuntime&&) noexcept = default;
StrategyRuntime& StrategyRuntime::operator=(StrategyRuntime&&) noexcept = default;
StrategyRuntime::~StrategyRuntime() = default;

const StrategyManifest& StrategyRuntime::manifest() const { return state_->manifest; }
bool StrategyRuntime::has_on_start() const { return state_->has_on_start; }
bool StrategyRuntime::has_on_end() const { return state_->has_on_end; }

StrategyRuntime::State& runtime_state(StrategyRuntime& runtime) { return *runtime.state_; }

namespace {

Diagnostic error_diagnostic(DiagnosticPhase phase, const char* code, std::string message) {
    Diagnostic diagnostic;
    diagnostic.phase = phase;
    diagnostic.severity = DiagnosticSeverity::Error;
    diagnostic.code = code;
    diagnostic.message = std::move(message);
    return diagnostic;
}

bool has_error(const std::vector<Diagnostic>& diagnostics) {
    return std::any_of(diagnostics.begin(), diagnostics.end(), [](const Diagnostic& d) {
        return d.severity == DiagnosticSeverity::Error;
    });
}

// Registers the strategy API and creates the context object (under protection: it allocates).
int install_strategy_api(lua_State* L) {
    auto* state = static_cast<StrategyRuntime::State*>(lua_touserdata(L, 1));
    register_context_api(L);
    push_strategy_context(L, *state->run);
    // luaL_ref pops the context object and anchors it in the registry, which keeps it from being
    // collected between calls; call_hook passes this reference to the engine.
    state->context_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

std::expected<CallbackOutput, Diagnostic> call_hook(StrategyRuntime::State& state, const char* name,
                                                    std::size_t bar_index,
                                                    const ContextSnapshot& snapshot,
                                                    std::span<const FillView> fills, bool warmup,
                                                    bool orders_allowed) {
    RunContext& run = *state.run;
    const std::size_t bar_count = run.series.bar_count();
    // Clamps the cursor to the last bar: with 5 bars, index 9 becomes 4. The zero case is handled
    // separately because bar_count - 1 would wrap around.
    run.cursor = bar_count == 0 ? 0 : std::min(bar_index, bar_count - 1);
    run.snapshot = &snapshot;
    run.fills = fills;
    run.warmup = warmup;
    run.orders_allowed = orders_allowed;
    auto called = state.engine->call(name, state.context_ref);
    // The snapshot and fills are borrowed from the caller for this one call, so the references are
    // cleared before returning.
    run.snapshot = nullptr;
    run.fills = {};
    // The output is taken before the result is checked, so that whatever a failing hook had
    // already recorded is dropped and cannot appear in the next call's output.
    CallbackOutput output = std::exchange(run.output, CallbackOutput{});
    if (!called) {
        return std::unexpected(
            error_diagnostic(DiagnosticPhase::Calculate, "strategy.runtime", std::move(called.error())));
    }
    return output;
}

}  // namespace

bool bars_have_flow_data(std::span<const Bar> bars) {
    return std::any_of(bars.begin(), bars.end(), [](const Bar& bar) {
        // Written as a negated equality so that a NaN volume also counts as data. One matching bar
        // is enough, and an empty span gives false.
        return !(bar.buy == 0.0) || !(bar.sell == 0.0) || !bar.levels.empty();
    });
}

std::expected<StrategyRuntime, std::vector<Diagnostic>> prepare_strategy_runtime(
    std::string_view source, std::span<const Bar> bars, const ParamMaps& resolved,
    const ScriptLimits& limits) {
    StrategyInspection inspection = inspect_strategy(source, limits);
    if (has_error(inspection.diagnostics)) return std::unexpected(std::move(inspection.diagnostics));

    const auto& capabilities = inspection.manifest.capabilities;
    // This runs before an engine is created. With no bars at all, a strategy that declares Flow is
    // refused here too.
    if (std::find(capabilities.begin(), capabilities.end(), Capability::Flow) != capabilities.end() &&
        !bars_have_flow_data(bars)) {
        return std::unexpected(std::vector{error_diagnostic(
            DiagnosticPhase::Data, "strategy.data.flow.unavailable",
            "this strategy requires flow data, but the snapshot has none")});
    }

    auto state = std::make_unique<StrategyRuntime::State>();
    state->limits = limits;
    // The merge reads the manifest, so it has to come before the manifest is moved into the state.
    ParamMaps params = merged_param_maps(inspection.manifest, resolved);
    state->manifest = std::move(inspection.manifest);

    auto engine = HookEngine::create(
        source, HookEngineLimits{limits.max_operations, limits.callback_budget_ms});
    if (!engine) {
        return std::unexpected(
            std::vector{error_diagnostic(DiagnosticPhase::Parse, "strategy.parse", engine.error())});
    }
    state->engine = std::move(*engine);
    lua_State* L = state->engine->state();
    // The state store needs the engine's Lua state, so the run can only be built once the engine
    // exists.
    state->run = std::make_unique<RunContext>(bars, std::move(params), StateStore(L));
    // Installing the API allocates Lua objects and may raise; run_protected turns such an error
    // into a returned message.
    if (auto installed = state->engine->run_protected(install_strategy_api, state.get()); !installed) {
        return std::unexpected(std::vector{error_diagnostic(
            DiagnosticPhase::Calculate, "strategy.runtime", std::move(installed.error()))});
    }
    // Whether the optional hooks exist is looked up once here. on_bar has no such flag, and
    // call_on_bar always asks the engine to call it.
    state->has_on_start = state->engine->function_parameter_count("on_start").has_value();
    state->has_on_end = state->engine->function_parameter_count("on_end").has_value();
    return StrategyRuntime(std::move(state));
}

std::expected<StrategyRuntime, std::vector<Diagnostic>> prepare_strategy_runtime(
    std::string_view source, const BarSnapshot& snapshot, const ParamMaps& resolved,
    const ScriptLimits& limits) {
    return prepare_strategy_runtime(source, std::span<const Bar>(snapshot.bars), resolved, limits);
}

std::expected<CallbackOutput, Diagnostic> call_on_start(StrategyRuntime& runtime,
                                                        const ContextSnapshot& snapshot) {
    auto& state = runtime_state(runtime);
    // A script without this hook is no error; the caller gets an empty output and the engine is
    // not entered.
    if (!state.has_on_start) return CallbackOutput{};
    // Runs at bar 0 with no fills, marked as warmup and with orders disallowed.
    return call_hook(state, "on_start", 0, snapshot, {}, true, false);
}

std::expected<CallbackOutput, Diagnostic> call_on_bar(StrategyRuntime& runtime,
                                                      std::size_t bar_index,
                                                      const ContextSnapshot& snapshot,
                                                      std::span<const FillView> fills,
                                                      bool warmup) {
    // Orders are enabled here even during warmup; the warmup flag travels separately, so code that
    // accepts orders has to test both.
    return call_hook(runtime_state(runtime), "on_bar", bar_index, snapshot, fills, warmup, true);
}

std::expected<CallbackOutput, Diagnostic> call_on_end(StrategyRuntime& runtime,
                                                      std::size_t bar_index,
                                                      const ContextSnapshot& snapshot) {
    auto& state = runtime_state(runtime);
    if (!state.has_on_end) return CallbackOutput{};
    // Like on_start, the hook runs without fills and with orders disallowed, but at the bar the
    // caller names.
    return call_hook(state, "on_end", bar_index, snapshot, {}, true, false);
}

}  // namespace quillmar
