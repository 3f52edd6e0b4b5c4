// The strategy API of a run engine: the host types `StrategyContext`, `StrategyBars` and
// `CausalSeries` with every function a hook can call on them (data access, parameters, state
// store, order functions, `plot` and `log`). The functions read and write a `RunContext`, which the
// runtime owns and updates before each hook call; the script's objects only point at it, so a
// call builds no tables for its context.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <lua.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "scripts/lua_host/script_engine.h"
#include "scripts/strategy/context_snapshot.h"
#include "scripts/strategy/order_api.h"
#include "scripts/strategy/param_maps.h"
#include "scripts/strategy/series_store.h"
#include "scripts/strategy/state_store.h"

namespace quillmar {

// The run's host types, by their script-visible names.
inline constexpr HostType kContextType{"StrategyContext"};
inline constexpr HostType kBarsType{"StrategyBars"};
inline constexpr HostType kSeriesType{"CausalSeries"};
inline constexpr HostType kTimeframeType{"StrategyTimeframe"};

struct RunContext;

// What a `StrategyBars` or `StrategyTimeframe` object points at: a clock of the run, and the
// objects of each type the engine reuses for it.
struct ClockCell {
    RunContext* run = nullptr;
    ClockId clock = 0;
    ReusableHostObject bars_object;
    ReusableHostObject timeframe_object;
};

// What a `CausalSeries` object points at: a series of the run, and the object the engine reuses
// for it.
struct SeriesCell {
    SeriesId id = 0;
    ReusableHostObject object;
};

// Everything the host functions reach: the run's shared data and the current call.
struct RunContext {
    RunContext(std::span<const Bar> bars, ParamMaps params)
        : series(bars), params(std::move(params)) {}

    SeriesStore series;
    ParamMaps params;
    StateStore state;
    // Cell k holds series id k: a `CausalSeries` object points at its cell (a deque never moves
    // its elements).
    std::deque<SeriesCell> series_cells;
    // Cell k holds clock k: a `StrategyBars` or `StrategyTimeframe` object points at its cell.
    std::deque<ClockCell> clock_cells;
    // The run's timeframe, which higher timeframes must be whole multiples of (0: not known).
    std::uint64_t base_timeframe_ms = 0;
    // The text of the last script error that names values (a timeframe's); raised from here so
    // that no frame Lua may unwind owns it.
    std::string error_text;

    // The series each indicator call of the last hook call found, by its place among the call's
    // indicator calls, and how many the current call has made.
    std::vector<std::pair<IndicatorRequest, SeriesId>> recent_indicators;
    std::size_t indicator_calls = 0;

    // The current hook call; set by the runtime before each call.
    const ContextSnapshot* snapshot = nullptr;
    std::span<const FillView> fills;
    std::size_t cursor = 0;
    bool warmup = true;
    bool orders_allowed = false;
    CallbackOutput output;
    OrderPrices order_prices = OrderPrices::AsGiven;
};

// Registers the four host types in `engine`, bound to `run` (which must outlive the engine).
std::expected<void, std::string> register_context_api(ScriptEngine& engine, RunContext& run);

// Pushes the `StrategyContext` object of `run` (a `RunContext*`); the argument pusher of a hook
// call.
int push_strategy_context(lua_State* L, void* run);

}  // namespace quillmar
