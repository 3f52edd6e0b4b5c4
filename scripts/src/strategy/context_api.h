// The strategy API of a run engine: the host types `StrategyContext`, `StrategyBars` and
// `CausalSeries` with every function a hook can call on them (data access, parameters, state
// store, order functions, `plot` and `log`). The functions read and write a `RunContext`, which the
// runtime owns and updates before each hook call; the script's objects only point at it.
#pragma once

#include <cstddef>
#include <span>

#include <lua.hpp>

#include "scripts/src/strategy/context_snapshot.h"
#include "scripts/src/strategy/param_maps.h"
#include "scripts/src/strategy/series_store.h"
#include "scripts/src/strategy/state_store.h"

namespace quillmar {

// Everything the host functions reach: the run's shared data and the current call.
struct RunContext {
    RunContext(std::span<const Bar> bars, ParamMaps params, StateStore state)
        : series(bars), params(std::move(params)), state(state) {}

    SeriesStore series;
    ParamMaps params;
    StateStore state;

    // The current hook call; set by the runtime before each call.
    const ContextSnapshot* snapshot = nullptr;
    std::span<const FillView> fills;
    std::size_t cursor = 0;
    bool warmup = true;
    bool orders_allowed = false;
    CallbackOutput output;
};

// Registers the three host types in `L` (their locked metatables and methods). May raise Lua
// errors: call it under protection, once per engine.
void register_context_api(lua_State* L);

// Pushes a `StrategyContext` object bound to `run`. May raise Lua errors (memory).
void push_strategy_context(lua_State* L, RunContext& run);

}  // namespace quillmar
