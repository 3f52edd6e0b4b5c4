#include "scripts/strategy/context_api.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/lua_host/script_engine.h"
#include "scripts/strategy/identifiers.h"
#include "scripts/strategy/order_api.h"
#include "scripts/strategy/timeframe.h"

// Every function here is called by Lua, which unwinds errors with longjmp: a frame that may raise
// a Lua error holds no C++ object with a destructor. C++ work that allocates runs in separate
// noexcept helpers that return a fixed message, and the error is raised after they return.
//
// A `StrategyContext` or `StrategyBars` object points at the run itself, so their methods reach
// the run through the receiver the argument check hands back; a `CausalSeries` object points at
// the run's cell holding its series id, and its methods reach the run through their upvalue. All
// views of one call share the call's cursor.

namespace quillmar {

namespace {

constexpr const char* kOutOfMemory = "not enough memory";
// Indicator calls of a hook call whose requests are remembered for the next (see
// `find_indicator`).
constexpr std::size_t kRecentIndicatorCalls = 64;
// Series whose objects the engine reuses from call to call (see `push_series`).
constexpr SeriesId kReusedSeriesObjects = 1024;
constexpr ArgSpec kContextArg{ArgKind::Host, &kContextType};
constexpr ArgSpec kBarsArg{ArgKind::Host, &kBarsType};
constexpr ArgSpec kSeriesArg{ArgKind::Host, &kSeriesType};
constexpr ArgSpec kTimeframeArg{ArgKind::Host, &kTimeframeType};
constexpr ArgSpec kNumberArg{ArgKind::Number};
constexpr ArgSpec kStringArg{ArgKind::String};
constexpr ArgSpec kIntegerArg{ArgKind::Integer};
constexpr ArgSpec kMapArg{ArgKind::Map};
constexpr ArgSpec kAnyArg{ArgKind::Any};

// The objects behind a call's host-object arguments, by argument position (entry 0 is the
// receiver). A context or bars receiver is the run itself; a series is the cell of its id.
using HostObjects = std::array<void*, 5>;

HostObjects check_host_arguments(lua_State* L, const char* name,
                                 std::initializer_list<ArgSpec> spec) {
    HostObjects objects{};
    if (!arguments_match(L, spec, objects.data())) raise_function_not_found(L, name);
    return objects;
}

RunContext& run_at(void* receiver) {
    return *static_cast<RunContext*>(receiver);
}

[[noreturn]] void raise_host_error(lua_State* L, const char* message) {
    raise_script_error(L, message);
}

RunContext& run_of(lua_State* L) {
    return *static_cast<RunContext*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// The name a script error gives the type of a value (host objects by their type name).
const char* value_type_name(lua_State* L, int index) {
    for (const HostType* type : {&kContextType, &kBarsType, &kSeriesType, &kTimeframeType}) {
        if (to_host_object(L, index, *type)) return type->name;
    }
    return lua_typename(L, lua_type(L, index));
}

// The view of a checked `CausalSeries` argument: its cell, seen at the call's cursor.
SeriesView series_view(void* cell, const RunContext& run) {
    return SeriesView{static_cast<const SeriesCell*>(cell)->id, run.cursor};
}

std::string_view string_at(lua_State* L, int index) {
    std::size_t length = 0;
    const char* data = lua_tolstring(L, index, &length);
    return {data, length};
}

void push_optional(lua_State* L, std::optional<double> value) {
    if (value) {
        lua_pushnumber(L, *value);
    } else {
        lua_pushnil(L);
    }
}

// Gives every series of the store its cell (a deque never moves its elements); called after
// anything that adds series.
void sync_cells(RunContext& run) {
    while (run.series_cells.size() < run.series.series_count())
        run.series_cells.push_back(SeriesCell{static_cast<SeriesId>(run.series_cells.size()), {}});
}

// The series' cell exists: `sync_cells` ran since the store added it.
void push_series(lua_State* L, RunContext& run, SeriesId id) {
    SeriesCell& cell = run.series_cells[id];
    // A script asking for ever new series would keep an object alive for each: only the first
    // ones are reused, which every ordinary strategy stays within.
    if (id < kReusedSeriesObjects)
        push_reusable_host_object(L, kSeriesType, &cell, cell.object);
    else
        push_host_object(L, kSeriesType, &cell);
}

void push_bars(lua_State* L, ClockCell& cell) {
    push_reusable_host_object(L, kBarsType, &cell, cell.bars_object);
}

ClockId clock_at(void* cell) {
    return static_cast<const ClockCell*>(cell)->clock;
}

// --- StrategyBars ---------------------------------------------------------------------------

template <BarSeries series>
int bars_series(lua_State* L) {
    const HostObjects args =
        check_host_arguments(L, kBarSeriesNames[static_cast<SeriesId>(series)], {kBarsArg});
    RunContext& run = run_of(L);
    push_series(L, run, run.series.bar_series(clock_at(args[0]), series));
    return 1;
}

// --- CausalSeries ---------------------------------------------------------------------------

int series_current_fn(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "current", {kSeriesArg});
    const RunContext& run = run_of(L);
    push_optional(L, series_current(run.series, series_view(args[0], run)));
    return 1;
}

int series_prev_fn(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "prev", {kSeriesArg, kIntegerArg});
    const RunContext& run = run_of(L);
    push_optional(L, series_prev(run.series, series_view(args[0], run), lua_tointeger(L, 2)));
    return 1;
}

const char* set_series_value(RunContext& run, SeriesId id, double value) {
    if (!run.series.is_own(id)) return "only a strategy's own series can be set";
    return run.series.set_own(id, run.cursor, value);
}

int series_set_fn(lua_State* L) {
    HostObjects args{};
    if (!arguments_match(L, {kSeriesArg, kAnyArg}, args.data()) ||
        (lua_type(L, 2) != LUA_TNUMBER && !lua_isnil(L, 2))) {
        raise_function_not_found(L, "set");
    }
    const double value =
        lua_isnil(L, 2) ? std::numeric_limits<double>::quiet_NaN() : lua_tonumber(L, 2);
    const SeriesId id = static_cast<const SeriesCell*>(args[0])->id;
    if (const char* error = set_series_value(run_of(L), id, value)) raise_host_error(L, error);
    return 0;
}

int series_window_fn(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "window", {kSeriesArg, kIntegerArg});
    const RunContext& run = run_of(L);
    const SeriesView series = series_view(args[0], run);
    const SeriesStore& store = run.series;
    const WindowRange range = series_window(store, series, lua_tointeger(L, 2));
    charge_operations(L, range.count);
    lua_createtable(L, static_cast<int>(range.count), 1);
    for (std::size_t i = 0; i < range.count; ++i) {
        if (auto value = store.value(series.id, range.first + i)) {
            lua_pushnumber(L, *value);
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
    }
    lua_pushinteger(L, static_cast<lua_Integer>(range.count));
    lua_setfield(L, -2, "n");
    return 1;
}

// --- StrategyContext: data ------------------------------------------------------------------

int ctx_bars(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "bars", {kContextArg});
    push_bars(L, run_at(args[0]).clock_cells[0]);
    return 1;
}

int ctx_is_warmup(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "is_warmup", {kContextArg});
    lua_pushboolean(L, run_at(args[0]).warmup);
    return 1;
}

int ctx_bar_index(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "bar_index", {kContextArg});
    lua_pushinteger(L, static_cast<lua_Integer>(run_at(args[0]).cursor));
    return 1;
}

int ctx_time_ms(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "time_ms", {kContextArg});
    const RunContext& run = run_at(args[0]);
    lua_pushinteger(L, run.series.time_ms(run.cursor));
    return 1;
}

int ctx_param(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "param", {kContextArg, kStringArg});
    lua_pushnumber(L, param_float(run_at(args[0]).params, string_at(L, 2)));
    return 1;
}

int ctx_param_int(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "param_int", {kContextArg, kStringArg});
    lua_pushinteger(L, param_int(run_at(args[0]).params, string_at(L, 2)));
    return 1;
}

int ctx_param_bool(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "param_bool", {kContextArg, kStringArg});
    lua_pushboolean(L, param_bool(run_at(args[0]).params, string_at(L, 2)));
    return 1;
}

int ctx_param_text(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "param_text", {kContextArg, kStringArg});
    const std::string_view text = param_text(run_at(args[0]).params, string_at(L, 2));
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

template <bool over>
int ctx_cross(lua_State* L) {
    const HostObjects args = check_host_arguments(L, over ? "cross_over" : "cross_under",
                                                  {kContextArg, kSeriesArg, kSeriesArg});
    const RunContext& run = run_at(args[0]);
    const SeriesStore& store = run.series;
    const SeriesView a = series_view(args[1], run), b = series_view(args[2], run);
    lua_pushboolean(L, over ? cross_over(store, a, b) : cross_under(store, a, b));
    return 1;
}

template <double ContextSnapshot::*field>
int ctx_account(lua_State* L) {
    const char* name = field == &ContextSnapshot::position_size        ? "position_size"
                       : field == &ContextSnapshot::position_avg_price ? "position_avg_price"
                       : field == &ContextSnapshot::equity             ? "equity"
                                                                       : "cash";
    const HostObjects args = check_host_arguments(L, name, {kContextArg});
    const ContextSnapshot* snapshot = run_at(args[0]).snapshot;
    lua_pushnumber(L, snapshot ? snapshot->*field : 0.0);
    return 1;
}

void set_string_field(lua_State* L, const char* key, std::string_view value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

void set_number_field(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

int ctx_fills(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "fills", {kContextArg});
    const RunContext& run = run_at(args[0]);
    charge_operations(L, 6 * run.fills.size());
    lua_createtable(L, static_cast<int>(run.fills.size()), 0);
    lua_Integer index = 0;
    for (const FillView& fill : run.fills) {
        lua_createtable(L, 0, 5);
        set_string_field(L, "order_id", fill.order_id);
        set_string_field(L, "side", side_name(fill.side));
        set_number_field(L, "price", fill.price);
        set_number_field(L, "quantity", fill.quantity);
        lua_pushinteger(L, fill.time_ms);
        lua_setfield(L, -2, "time_ms");
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

int ctx_open_orders(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "open_orders", {kContextArg});
    const ContextSnapshot* snapshot = run_at(args[0]).snapshot;
    const std::size_t count = snapshot ? snapshot->open_orders.size() : 0;
    charge_operations(L, 6 * count);
    lua_createtable(L, static_cast<int>(count), 0);
    for (std::size_t i = 0; i < count; ++i) {
        const OrderView& order = snapshot->open_orders[i];
        lua_createtable(L, 0, 5);
        set_string_field(L, "order_id", order.order_id);
        set_string_field(L, "side", side_name(order.side));
        set_string_field(L, "kind", order_kind_name(order.kind));
        if (order.price) set_number_field(L, "price", *order.price);
        set_number_field(L, "quantity", order.quantity);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

int ctx_state_get(lua_State* L) {
    const HostObjects args =
        check_host_arguments(L, "state_get", {kContextArg, kStringArg, kAnyArg});
    run_at(args[0]).state.get(L, 2, 3);
    return 1;
}

int ctx_state_set(lua_State* L) {
    const HostObjects args =
        check_host_arguments(L, "state_set", {kContextArg, kStringArg, kAnyArg});
    if (const char* error = run_at(args[0]).state.set(L, 2, 3)) raise_host_error(L, error);
    return 0;
}

// --- StrategyContext: orders ----------------------------------------------------------------

// Pushes the raw value of `key` in the table at `table` (a script's metatable plays no part)
// and returns its type.
int push_raw_field(lua_State* L, int table, const char* key) {
    lua_pushstring(L, key);
    return lua_rawget(L, table);
}

std::optional<double> number_field(lua_State* L, int table, const char* key) {
    std::optional<double> out;
    if (push_raw_field(L, table, key) == LUA_TNUMBER) out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return out;
}

// The string stays alive: the table holding it is on the stack for the whole call.
std::optional<std::string_view> string_field(lua_State* L, int table, const char* key) {
    std::optional<std::string_view> out;
    if (push_raw_field(L, table, key) == LUA_TSTRING) out = string_at(L, -1);
    lua_pop(L, 1);
    return out;
}

// Pushes the value of `key` when it is an object map and returns true; pushes nothing otherwise.
bool push_map_field(lua_State* L, int table, const char* key) {
    if (push_raw_field(L, table, key) == LUA_TTABLE) {
        const auto shape = table_shape(L, -1);
        if (shape == TableShape::Empty || shape == TableShape::Map) return true;
    }
    lua_pop(L, 1);
    return false;
}

// A number of the later options: absent when missing, a bit in `mistyped` when another type.
std::optional<double> typed_number(lua_State* L, int table, const char* key, std::uint32_t bit,
                                   std::uint32_t& mistyped) {
    std::optional<double> out;
    const int type = push_raw_field(L, table, key);
    if (type == LUA_TNUMBER) {
        out = lua_tonumber(L, -1);
    } else if (type != LUA_TNIL) {
        mistyped |= bit;
    }
    lua_pop(L, 1);
    return out;
}

void read_later_options(lua_State* L, int index, IntentOptions& options) {
    std::uint32_t& bits = options.mistyped;
    options.trail_offset = typed_number(L, index, "trail_offset", kTrailOffsetBit, bits);
    options.trail_percent = typed_number(L, index, "trail_percent", kTrailPercentBit, bits);
    options.expire_bars = typed_number(L, index, "expire_bars", kExpireBarsBit, bits);
    int type = push_raw_field(L, index, "oco");
    if (type == LUA_TSTRING) {
        options.oco = string_at(L, -1);
    } else if (type != LUA_TNIL) {
        bits |= kOcoBit;
    }
    lua_pop(L, 1);
    type = push_raw_field(L, index, "reduce_only");
    if (type == LUA_TBOOLEAN) {
        options.reduce_only = lua_toboolean(L, -1) != 0;
    } else if (type != LUA_TNIL) {
        bits |= kReduceOnlyBit;
    }
    lua_pop(L, 1);
    type = push_raw_field(L, index, "exit");
    lua_pop(L, 1);
    if (type == LUA_TNIL) return;
    if (!push_map_field(L, index, "exit")) {
        bits |= kExitMapBit;
        return;
    }
    const int exit = lua_gettop(L);
    BracketOptions legs;
    legs.stop = typed_number(L, exit, "stop", kExitStopBit, bits);
    legs.limit = typed_number(L, exit, "limit", kExitLimitBit, bits);
    legs.stop_offset = typed_number(L, exit, "stop_offset", kExitStopOffsetBit, bits);
    legs.limit_offset = typed_number(L, exit, "limit_offset", kExitLimitOffsetBit, bits);
    legs.expire_bars = typed_number(L, exit, "expire_bars", kExitExpireBit, bits);
    options.bracket = legs;
    lua_pop(L, 1);
}

IntentOptions read_intent_options(lua_State* L, int index) {
    luaL_checkstack(L, 6, nullptr);
    IntentOptions options;
    options.kind = string_field(L, index, "kind");
    options.price = number_field(L, index, "price");
    options.stop = number_field(L, index, "stop");
    options.limit = number_field(L, index, "limit");
    options.percent = number_field(L, index, "percent");
    if (push_map_field(L, index, "size")) {
        const int size = lua_gettop(L);
        options.size_is_map = true;
        options.size_value = number_field(L, size, "value");
        options.size_kind = string_field(L, size, "kind");
        lua_pop(L, 1);
    }
    if (push_map_field(L, index, "risk")) {
        options.risk_stop_price = number_field(L, lua_gettop(L), "stop_price");
        lua_pop(L, 1);
    }
    read_later_options(L, index, options);
    return options;
}

bool is_known_option(std::string_view function, std::string_view key) {
    const auto keys = known_option_keys(function);
    return std::binary_search(keys.begin(), keys.end(), key);
}

// Most unknown keys one call output keeps, and the longest key name it keeps: a script that
// floods its options with odd keys costs the host a bounded amount.
constexpr std::size_t kMaxUnknownOptions = 32;
constexpr std::size_t kMaxUnknownKeyBytes = 128;
constexpr std::size_t kFreeOptionKeys = 16;

// Adds the string keys of the table at `table` that `function` does not read, under `prefix`,
// and those of its known nested maps; returns the number of keys visited. Raw traversal of a
// table left as it is raises no error.
std::size_t find_unknown_keys(lua_State* L, int table, std::string_view function,
                              const std::string& prefix, std::vector<std::string>& unknown) {
    std::size_t visited = 0;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        ++visited;
        if (lua_type(L, -2) == LUA_TSTRING) {
            const std::string_view name = string_at(L, -2);
            std::string key = prefix + std::string(name.substr(0, kMaxUnknownKeyBytes));
            if (!is_known_option(function, key)) {
                unknown.push_back(std::move(key));
            } else if (prefix.empty() && lua_type(L, -1) == LUA_TTABLE) {
                visited += find_unknown_keys(L, lua_gettop(L), function, key + ".", unknown);
            }
        }
        lua_pop(L, 1);
    }
    return visited;
}

// Records the unknown option keys of an order call, in byte order, each (function, key) once
// per call output and at most `kMaxUnknownOptions` of them. Returns the keys visited.
std::expected<std::size_t, const char*> record_unknown_options(lua_State* L, int index,
                                                               RunContext& run,
                                                               std::string_view function) noexcept {
    try {
        std::vector<std::string> unknown;
        const std::size_t visited = find_unknown_keys(L, index, function, "", unknown);
        std::sort(unknown.begin(), unknown.end());
        std::vector<UnknownOption>& kept = run.output.unknown_options;
        for (std::string& key : unknown) {
            if (kept.size() >= kMaxUnknownOptions) break;
            const bool seen = std::any_of(kept.begin(), kept.end(), [&](const UnknownOption& o) {
                return o.function == function && o.key == key;
            });
            if (!seen) kept.push_back({std::string(function), std::move(key)});
        }
        return visited;
    } catch (...) {
        return std::unexpected(kOutOfMemory);
    }
}

enum class IntentFunction { Entry, Order, Exit };

const char* submit_intent(RunContext& run, IntentFunction function, std::string_view first,
                          std::string_view second, const IntentOptions& options) noexcept {
    try {
        const bool allowed = run.orders_allowed && !run.warmup;
        switch (function) {
            case IntentFunction::Entry: {
                auto entry = make_entry_intent(first, second, options, run.order_prices);
                if (!entry) return entry.error();
                return record_intent(run.output.intents, allowed, std::move(*entry));
            }
            case IntentFunction::Order: {
                auto order = make_order_intent(first, second, options, run.order_prices);
                if (!order) return order.error();
                return record_intent(run.output.intents, allowed, std::move(*order));
            }
            case IntentFunction::Exit: {
                auto exit = make_exit_intent(first, second, options, run.order_prices);
                if (!exit) return exit.error();
                return record_intent(run.output.intents, allowed, std::move(*exit));
            }
        }
        return nullptr;
    } catch (...) {
        return kOutOfMemory;
    }
}

template <IntentFunction function>
int ctx_sized_intent(lua_State* L) {
    const char* name = function == IntentFunction::Entry   ? "entry"
                       : function == IntentFunction::Order ? "order"
                                                           : "exit";
    const HostObjects args =
        check_host_arguments(L, name, {kContextArg, kStringArg, kStringArg, kMapArg});
    const IntentOptions options = read_intent_options(L, 4);
    luaL_checkstack(L, 8, nullptr);
    const std::expected<std::size_t, const char*> visited =
        record_unknown_options(L, 4, run_at(args[0]), name);
    if (!visited) raise_host_error(L, visited.error());
    // The usual handful of keys is free, so the operation count of every script stays as it was;
    // a table of thousands of keys pays for the walk over it.
    if (*visited > kFreeOptionKeys) charge_operations(L, *visited - kFreeOptionKeys);
    const char* error =
        submit_intent(run_at(args[0]), function, string_at(L, 2), string_at(L, 3), options);
    if (error) raise_host_error(L, error);
    return 0;
}

enum class PlainIntent { Close, Cancel, CancelAll };

const char* submit_plain_intent(RunContext& run, PlainIntent kind, std::string_view id) noexcept {
    try {
        const bool allowed = run.orders_allowed && !run.warmup;
        switch (kind) {
            case PlainIntent::Close:
                return record_intent(run.output.intents, allowed, intent::Close{std::string(id)});
            case PlainIntent::Cancel:
                return record_intent(run.output.intents, allowed, intent::Cancel{std::string(id)});
            case PlainIntent::CancelAll:
                return record_intent(run.output.intents, allowed, intent::CancelAll{});
        }
        return nullptr;
    } catch (...) {
        return kOutOfMemory;
    }
}

int ctx_close(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "close", {kContextArg, kStringArg});
    if (const char* error =
            submit_plain_intent(run_at(args[0]), PlainIntent::Close, string_at(L, 2))) {
        raise_host_error(L, error);
    }
    return 0;
}

int ctx_cancel(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "cancel", {kContextArg, kStringArg});
    if (const char* error =
            submit_plain_intent(run_at(args[0]), PlainIntent::Cancel, string_at(L, 2))) {
        raise_host_error(L, error);
    }
    return 0;
}

int ctx_cancel_all(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "cancel_all", {kContextArg});
    if (const char* error = submit_plain_intent(run_at(args[0]), PlainIntent::CancelAll, {})) {
        raise_host_error(L, error);
    }
    return 0;
}

// --- Indicators -----------------------------------------------------------------------------

// Lengths above this are refused: a window longer than a million bars is never a strategy's.
constexpr lua_Integer kMaxIndicatorLength = 1'000'000;

enum class Param : std::uint8_t { Source, Length, Number };

// The calls whose arguments follow one pattern: the kind, then its parameters in order.
struct Signature {
    const char* name;
    IndicatorKind kind;
    std::uint8_t count;
    std::array<Param, 4> params;
};

using enum Param;
constexpr Signature kSignatures[] = {
    {"wma", IndicatorKind::Wma, 2, {Source, Length}},
    {"rma", IndicatorKind::Rma, 2, {Source, Length}},
    {"hma", IndicatorKind::Hma, 2, {Source, Length}},
    {"vwma", IndicatorKind::Vwma, 2, {Source, Length}},
    {"stdev", IndicatorKind::Stdev, 2, {Source, Length}},
    {"highest", IndicatorKind::Highest, 2, {Source, Length}},
    {"lowest", IndicatorKind::Lowest, 2, {Source, Length}},
    {"roc", IndicatorKind::Roc, 2, {Source, Length}},
    {"rsi", IndicatorKind::Rsi, 2, {Source, Length}},
    {"cci", IndicatorKind::Cci, 2, {Source, Length}},
    {"macd", IndicatorKind::Macd, 4, {Source, Length, Length, Length}},
    {"bb", IndicatorKind::Bb, 3, {Source, Length, Number}},
    {"kc", IndicatorKind::Kc, 3, {Source, Length, Number}},
    {"tr", IndicatorKind::Tr, 0, {}},
    {"atr", IndicatorKind::Atr, 1, {Length}},
    {"donchian", IndicatorKind::Donchian, 1, {Length}},
    {"stoch", IndicatorKind::Stoch, 3, {Length, Length, Length}},
    {"mfi", IndicatorKind::Mfi, 1, {Length}},
    {"obv", IndicatorKind::Obv, 0, {}},
    {"vwap", IndicatorKind::Vwap, 0, {}},
    {"dmi", IndicatorKind::Dmi, 2, {Length, Length}},
    {"supertrend", IndicatorKind::Supertrend, 2, {Number, Length}},
    {"sar", IndicatorKind::Sar, 3, {Number, Number, Number}},
};

// The receiver of an indicator call: the context (the run's bars) or a timeframe view.
template <bool on_timeframe>
constexpr ArgSpec kReceiverArg = on_timeframe ? kTimeframeArg : kContextArg;

template <bool on_timeframe>
ClockId receiver_clock(void* receiver) {
    if constexpr (on_timeframe) {
        return clock_at(receiver);
    } else {
        return 0;
    }
}

// Indicator calls find the run through their receiver: on a timeframe view they are lazy
// methods, which have no upvalue.
template <bool on_timeframe>
RunContext& receiver_run(void* receiver) {
    if constexpr (on_timeframe) {
        return *static_cast<ClockCell*>(receiver)->run;
    } else {
        return run_at(receiver);
    }
}

// What went wrong with an indicator call's values, composed into the run's error text.
const char* indicator_error(RunContext& run, const char* name, const char* what) noexcept {
    try {
        run.error_text = std::string(name) + " " + what;
        return run.error_text.c_str();
    } catch (...) {
        return kOutOfMemory;
    }
}

// Finds or makes the indicator and gives the new series their cells. A strategy makes the same
// calls in the same order on every bar, so the request at this call's position last time is
// nearly always this one, found without a search.
std::expected<SeriesId, const char*> find_indicator(RunContext& run,
                                                    const IndicatorRequest& request) noexcept {
    try {
        auto& recent = run.recent_indicators;
        const std::size_t position = run.indicator_calls++;
        if (position < recent.size() && recent[position].first == request)
            return recent[position].second;
        auto id = run.series.indicator(request);
        if (!id) return id;
        sync_cells(run);
        if (position < recent.size())
            recent[position] = {request, *id};
        else if (position == recent.size() && position < kRecentIndicatorCalls)
            recent.emplace_back(request, *id);
        return id;
    } catch (...) {
        return std::unexpected(kOutOfMemory);
    }
}

std::expected<SeriesId, const char*> find_legacy_average(RunContext& run, IndicatorKind kind,
                                                         SeriesId source,
                                                         lua_Integer period) noexcept {
    try {
        auto id = run.series.indicator(kind, source, period);
        sync_cells(run);
        return id;
    } catch (...) {
        return std::unexpected(kOutOfMemory);
    }
}

// Checks the source's clock and the request's lengths (`min_length` and up) and factors; the
// fixed message names the call.
const char* check_request(RunContext& run, const char* name, const IndicatorRequest& request,
                          const Signature& signature, lua_Integer min_length) noexcept {
    for (std::size_t i = 0, arg = 0; i < signature.count; ++i) {
        switch (signature.params[i]) {
            case Source:
                if (run.series.clock_of(request.source) != request.clock)
                    return indicator_error(run, name, "source is on another timeframe");
                break;
            case Length: {
                const double n = request.args[arg++];
                if (n < static_cast<double>(min_length) ||
                    n > static_cast<double>(kMaxIndicatorLength)) {
                    return indicator_error(run, name,
                                           min_length == 2 ? "length must be from 2 to 1000000"
                                                           : "length must be from 1 to 1000000");
                }
                break;
            }
            case Number:
                if (!std::isfinite(request.args[arg++]))
                    return indicator_error(run, name, "argument must be a finite number");
                break;
        }
    }
    return nullptr;
}

// Reads the call's arguments after the receiver as `signature` says; false when their number or
// types differ.
bool read_request(lua_State* L, const Signature& signature, const RunContext& run,
                  IndicatorRequest& request) {
    if (lua_gettop(L) != signature.count + 1) return false;
    std::size_t arg = 0;
    for (int i = 0; i < signature.count; ++i) {
        const int index = i + 2;
        switch (signature.params[static_cast<std::size_t>(i)]) {
            case Source: {
                void* cell = to_host_object(L, index, kSeriesType);
                if (!cell) return false;
                request.source = series_view(cell, run).id;
                break;
            }
            case Length:
                if (lua_type(L, index) != LUA_TNUMBER || !lua_isinteger(L, index)) return false;
                request.args[arg++] = static_cast<double>(
                    std::clamp<lua_Integer>(lua_tointeger(L, index), -1, kMaxIndicatorLength + 1));
                break;
            case Number:
                if (lua_type(L, index) != LUA_TNUMBER) return false;
                request.args[arg++] = lua_tonumber(L, index);
                break;
        }
    }
    return true;
}

int push_indicator_outputs(lua_State* L, RunContext& run, IndicatorKind kind, SeriesId first) {
    const auto outputs = static_cast<int>(indicator_outputs(kind));
    for (int k = 0; k < outputs; ++k) push_series(L, run, first + static_cast<SeriesId>(k));
    return outputs;
}

template <std::size_t index, bool on_timeframe>
int indicator_fn(lua_State* L) {
    const Signature& signature = kSignatures[index];
    void* receiver = to_host_object(L, 1, on_timeframe ? kTimeframeType : kContextType);
    if (!receiver) raise_function_not_found(L, signature.name);
    RunContext& run = receiver_run<on_timeframe>(receiver);
    IndicatorRequest request;
    request.kind = signature.kind;
    if (!read_request(L, signature, run, request)) raise_function_not_found(L, signature.name);
    request.clock = receiver_clock<on_timeframe>(receiver);
    const lua_Integer min_length = signature.kind == IndicatorKind::Hma ? 2 : 1;
    if (const char* error = check_request(run, signature.name, request, signature, min_length))
        raise_host_error(L, error);
    const auto id = find_indicator(run, request);
    if (!id) raise_host_error(L, id.error());
    return push_indicator_outputs(L, run, signature.kind, *id);
}

// `sma(src, n)` and `ema(src, n)` as they always were: a length below 2 means 1.
template <IndicatorKind kind, bool on_timeframe>
int legacy_average(lua_State* L, const char* name, void* receiver, void* source) {
    RunContext& run = receiver_run<on_timeframe>(receiver);
    const SeriesView view = series_view(source, run);
    if (run.series.clock_of(view.id) != receiver_clock<on_timeframe>(receiver))
        raise_host_error(L, indicator_error(run, name, "source is on another timeframe"));
    const auto id = find_legacy_average(run, kind, view.id, lua_tointeger(L, 3));
    if (!id) raise_host_error(L, id.error());
    push_series(L, run, *id);
    return 1;
}

template <bool on_timeframe>
int indicator_sma(lua_State* L) {
    const HostObjects args =
        check_host_arguments(L, "sma", {kReceiverArg<on_timeframe>, kSeriesArg, kIntegerArg});
    return legacy_average<IndicatorKind::Sma, on_timeframe>(L, "sma", args[0], args[1]);
}

// `ema(src, n)`, or `ema(src, n, {seed = "sma"})` for the SMA-seeded `ta.ema`.
template <bool on_timeframe>
int indicator_ema(lua_State* L) {
    HostObjects args{};
    const bool plain =
        arguments_match(L, {kReceiverArg<on_timeframe>, kSeriesArg, kIntegerArg}, args.data());
    if (!plain &&
        !arguments_match(L, {kReceiverArg<on_timeframe>, kSeriesArg, kIntegerArg, kMapArg},
                         args.data())) {
        raise_function_not_found(L, "ema");
    }
    std::optional<std::string_view> seed;
    if (!plain) {
        const int type = push_raw_field(L, 4, "seed");
        lua_pop(L, 1);
        seed = string_field(L, 4, "seed");
        if ((type != LUA_TNIL && !seed) || (seed && *seed != "sma" && *seed != "first"))
            raise_host_error(L, "ema seed must be \"sma\" or \"first\"");
    }
    if (!seed || *seed == "first")
        return legacy_average<IndicatorKind::Ema, on_timeframe>(L, "ema", args[0], args[1]);
    RunContext& run = receiver_run<on_timeframe>(args[0]);
    IndicatorRequest request;
    request.kind = IndicatorKind::EmaSma;
    request.clock = receiver_clock<on_timeframe>(args[0]);
    request.source = series_view(args[1], run).id;
    request.args[0] = static_cast<double>(
        std::clamp<lua_Integer>(lua_tointeger(L, 3), -1, kMaxIndicatorLength + 1));
    static constexpr Signature kEma{"ema", IndicatorKind::EmaSma, 2, {Source, Length}};
    if (const char* error = check_request(run, "ema", request, kEma, 1)) raise_host_error(L, error);
    const auto id = find_indicator(run, request);
    if (!id) raise_host_error(L, id.error());
    push_series(L, run, *id);
    return 1;
}

// `change(src)` is `change(src, 1)`.
template <bool on_timeframe>
int indicator_change(lua_State* L) {
    HostObjects args{};
    const bool one = arguments_match(L, {kReceiverArg<on_timeframe>, kSeriesArg}, args.data());
    if (!one &&
        !arguments_match(L, {kReceiverArg<on_timeframe>, kSeriesArg, kIntegerArg}, args.data())) {
        raise_function_not_found(L, "change");
    }
    RunContext& run = receiver_run<on_timeframe>(args[0]);
    IndicatorRequest request;
    request.kind = IndicatorKind::Change;
    request.clock = receiver_clock<on_timeframe>(args[0]);
    request.source = series_view(args[1], run).id;
    request.args[0] = one ? 1.0
                          : static_cast<double>(std::clamp<lua_Integer>(lua_tointeger(L, 3), -1,
                                                                        kMaxIndicatorLength + 1));
    static constexpr Signature kChange{"change", IndicatorKind::Change, 2, {Source, Length}};
    if (const char* error = check_request(run, "change", request, kChange, 1))
        raise_host_error(L, error);
    const auto id = find_indicator(run, request);
    if (!id) raise_host_error(L, id.error());
    push_series(L, run, *id);
    return 1;
}

// The calls of `kSignatures` with `change`.
template <bool on_timeframe, std::size_t... I>
constexpr auto signature_methods(std::index_sequence<I...>) {
    return std::array<HostMethod, sizeof...(I) + 1>{
        {{"change", indicator_change<on_timeframe>},
         {kSignatures[I].name, indicator_fn<I, on_timeframe>}...}};
}

template <bool on_timeframe>
constexpr auto kSignatureMethods = signature_methods<on_timeframe>(
    std::make_index_sequence<sizeof(kSignatures) / sizeof(kSignatures[0])>());

template <std::size_t A, std::size_t B>
constexpr std::array<HostMethod, A + B> join_methods(const std::array<HostMethod, A>& a,
                                                     const std::array<HostMethod, B>& b) {
    std::array<HostMethod, A + B> out{};
    for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
    return out;
}

// --- StrategyContext: own series and timeframes ---------------------------------------------

std::expected<SeriesId, const char*> find_own_series(RunContext& run,
                                                     std::string_view name) noexcept {
    try {
        auto id = run.series.own_series(name);
        sync_cells(run);
        return id;
    } catch (...) {
        return std::unexpected(kOutOfMemory);
    }
}

int ctx_series(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "series", {kContextArg, kStringArg});
    if (!is_valid_output_id(string_at(L, 2))) raise_host_error(L, kBadOutputIdMessage);
    RunContext& run = run_at(args[0]);
    const auto id = find_own_series(run, string_at(L, 2));
    if (!id) raise_host_error(L, id.error());
    push_series(L, run, *id);
    return 1;
}

// The clock of timeframe `text`, or the message that says why there is none.
std::expected<ClockId, const char*> find_timeframe(RunContext& run,
                                                   std::string_view text) noexcept {
    try {
        const auto period = parse_timeframe(text);
        if (!period)
            return std::unexpected(
                "timeframe must be a count and a unit m, h, d or w, like \"4h\"");
        const std::uint64_t base = run.base_timeframe_ms;
        if (base != 0 && (*period <= base || *period % base != 0)) {
            run.error_text = "timeframe " + timeframe_text(*period) +
                             (*period <= base ? " is not longer than the run's "
                                              : " is not a whole multiple of the run's ") +
                             timeframe_text(base);
            return std::unexpected(run.error_text.c_str());
        }
        // An unknown run timeframe completes a period only at a later period's first bar.
        auto clock = run.series.timeframe(*period, base);
        if (!clock) return clock;
        sync_cells(run);
        while (run.clock_cells.size() <= *clock)
            run.clock_cells.push_back(
                ClockCell{&run, static_cast<ClockId>(run.clock_cells.size()), {}, {}});
        return clock;
    } catch (...) {
        return std::unexpected(kOutOfMemory);
    }
}

int ctx_timeframe(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "timeframe", {kContextArg, kStringArg});
    RunContext& run = run_at(args[0]);
    const auto clock = find_timeframe(run, string_at(L, 2));
    if (!clock) raise_host_error(L, clock.error());
    ClockCell& cell = run.clock_cells[*clock];
    push_reusable_host_object(L, kTimeframeType, &cell, cell.timeframe_object);
    return 1;
}

// --- StrategyTimeframe ----------------------------------------------------------------------

int tf_bars(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "bars", {kTimeframeArg});
    push_bars(L, *static_cast<ClockCell*>(args[0]));
    return 1;
}

int tf_is_new_bar(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "is_new_bar", {kTimeframeArg});
    const RunContext& run = receiver_run<true>(args[0]);
    lua_pushboolean(L, run.series.is_new_bar(clock_at(args[0]), run.cursor));
    return 1;
}

// --- StrategyContext: output ----------------------------------------------------------------

const char* record_plot(RunContext& run, std::string_view id, std::optional<double> value,
                        std::optional<std::string_view> color,
                        std::optional<std::string_view> target) noexcept {
    try {
        // The binding checked the id already; the point is built where it is kept.
        append_plot_point(run.output.plots, id, value, color, target);
        return nullptr;
    } catch (...) {
        return kOutOfMemory;
    }
}

int ctx_plot(lua_State* L) {
    // The options table may be left out: `ctx:plot(id, value)`.
    HostObjects args{};
    const bool with_options = !arguments_match(L, {kContextArg, kStringArg, kAnyArg}, args.data());
    if (with_options &&
        !arguments_match(L, {kContextArg, kStringArg, kAnyArg, kMapArg}, args.data())) {
        raise_function_not_found(L, "plot");
    }
    const std::string_view id = string_at(L, 2);
    if (!is_valid_output_id(id)) raise_host_error(L, kBadOutputIdMessage);
    std::optional<double> value;
    if (lua_type(L, 3) == LUA_TNUMBER) {
        value = lua_tonumber(L, 3);
    } else if (!lua_isnil(L, 3)) {
        raise_host_error(L, value_type_name(L, 3));
    }
    // Without an options table neither option is set (no empty table made for every point).
    std::optional<std::string_view> color;
    std::optional<std::string_view> target;
    if (with_options) {
        color = string_field(L, 4, "color");
        target = string_field(L, 4, "target");
    }
    if (const char* error = record_plot(run_at(args[0]), id, value, color, target)) {
        raise_host_error(L, error);
    }
    return 0;
}

const char* record_log(RunContext& run, std::string_view message) noexcept {
    try {
        append_log_line(run.output.logs, message);
        return nullptr;
    } catch (...) {
        return kOutOfMemory;
    }
}

int ctx_log(lua_State* L) {
    const HostObjects args = check_host_arguments(L, "log", {kContextArg, kStringArg});
    if (const char* error = record_log(run_at(args[0]), string_at(L, 2)))
        raise_host_error(L, error);
    return 0;
}

// --- Registration ---------------------------------------------------------------------------

const HostMethod kContextMethods[] = {
    {"bars", ctx_bars},
    {"is_warmup", ctx_is_warmup},
    {"bar_index", ctx_bar_index},
    {"time_ms", ctx_time_ms},
    {"param", ctx_param},
    {"param_int", ctx_param_int},
    {"param_bool", ctx_param_bool},
    {"param_text", ctx_param_text},
    {"sma", indicator_sma<false>},
    {"ema", indicator_ema<false>},
    {"cross_over", ctx_cross<true>},
    {"cross_under", ctx_cross<false>},
    {"position_size", ctx_account<&ContextSnapshot::position_size>},
    {"position_avg_price", ctx_account<&ContextSnapshot::position_avg_price>},
    {"equity", ctx_account<&ContextSnapshot::equity>},
    {"cash", ctx_account<&ContextSnapshot::cash>},
    {"fills", ctx_fills},
    {"open_orders", ctx_open_orders},
    {"state_get", ctx_state_get},
    {"state_set", ctx_state_set},
    {"entry", ctx_sized_intent<IntentFunction::Entry>},
    {"order", ctx_sized_intent<IntentFunction::Order>},
    {"exit", ctx_sized_intent<IntentFunction::Exit>},
    {"close", ctx_close},
    {"cancel", ctx_cancel},
    {"cancel_all", ctx_cancel_all},
    {"plot", ctx_plot},
    {"log", ctx_log},
};

const HostMethod kBarsMethods[] = {
    {"open", bars_series<BarSeries::Open>},
    {"high", bars_series<BarSeries::High>},
    {"low", bars_series<BarSeries::Low>},
    {"close", bars_series<BarSeries::Close>},
    {"volume", bars_series<BarSeries::Volume>},
    {"buy", bars_series<BarSeries::Buy>},
    {"sell", bars_series<BarSeries::Sell>},
    {"delta", bars_series<BarSeries::Delta>},
    {"trade_count", bars_series<BarSeries::TradeCount>},
    {"poc", bars_series<BarSeries::Poc>},
    {"hl2", bars_series<BarSeries::Hl2>},
    {"hlc3", bars_series<BarSeries::Hlc3>},
    {"ohlc4", bars_series<BarSeries::Ohlc4>},
};

const HostMethod kSeriesMethods[] = {
    {"current", series_current_fn},
    {"prev", series_prev_fn},
    {"window", series_window_fn},
    {"set", series_set_fn},
};

// Calls that came after the first API are lazy methods (found on first use), so that the
// engine of a script that does not use them holds exactly what it held before they existed.
constexpr auto kContextLazyMethods =
    join_methods(std::array<HostMethod, 2>{{{"series", ctx_series}, {"timeframe", ctx_timeframe}}},
                 kSignatureMethods<false>);
constexpr auto kTimeframeLazyMethods =
    join_methods(std::array<HostMethod, 4>{{{"bars", tf_bars},
                                            {"is_new_bar", tf_is_new_bar},
                                            {"sma", indicator_sma<true>},
                                            {"ema", indicator_ema<true>}}},
                 kSignatureMethods<true>);

}  // namespace

std::expected<void, std::string> register_context_api(ScriptEngine& engine, RunContext& run) {
    sync_cells(run);
    run.clock_cells.push_back(ClockCell{&run, 0, {}, {}});
    if (auto done =
            engine.register_host_type(kContextType, kContextMethods, &run, kContextLazyMethods);
        !done)
        return done;
    if (auto done = engine.register_host_type(kBarsType, kBarsMethods, &run); !done) return done;
    if (auto done = engine.register_host_type(kTimeframeType, {}, &run, kTimeframeLazyMethods);
        !done)
        return done;
    return engine.register_host_type(kSeriesType, kSeriesMethods, &run);
}

// One context object for the whole run: a hook cannot keep it for the next one, so reusing it
// is invisible to the script, and it saves an object per call.
int push_strategy_context(lua_State* L, void* run) {
    push_kept_host_object(L, kContextType, run);
    return 1;
}

}  // namespace quillmar
