/*
 * Exposes one run to Lua scripts through three userdata types that hold only pointers, ids and
 * cursors. A context yields bars, bars yield series, and a series is an id plus a cursor, resolved
 * against the run's series store when it is read. Script methods check their arguments first and
 * then read the stack without further type checks. Orders, plots and logs go into the run's
 * output, while fills, open orders and account figures are copied out of the current call's data.
 * The types must be registered before an object is pushed, since that is where it finds its
 * methods.
 */
#include "scripts/src/strategy/context_api.h"

#include <string_view>

#include "scripts/src/strategy/host_arguments.h"
#include "scripts/src/strategy/order_api.h"

// Every function here is called by Lua, which unwinds errors with longjmp: a frame that may raise
// a Lua error holds no C++ object with a destructor. C++ work that allocates runs in separate
// noexcept helpers that return a fixed message, and the error is raised after they return.

namespace quillmar {

namespace {

constexpr const char* kOutOfMemory = "not enough memory";

// Userdata payload with no destructor to run, so the type needs no `__gc`. The cursor is a copy
// taken when the object is made; later changes to the run's cursor do not move it.
struct BarsObject {
    RunContext* run;
    std::size_t cursor;
};

// Holds no bar data, only where to look it up, so the run must outlive each series object a script
// can still reach.
struct SeriesObject {
    RunContext* run;
    SeriesView view;
};

// The userdata block stores a single pointer, hence the double dereference. Nothing is checked
// here: the argument check must already have shown that the index holds a context.
RunContext& context_at(lua_State* L, int index) {
    return **static_cast<RunContext**>(lua_touserdata(L, index));
}

const SeriesObject& series_at(lua_State* L, int index) {
    return *static_cast<const SeriesObject*>(lua_touserdata(L, index));
}

// The view points into memory owned by Lua and is valid only while the string stays reachable, for
// example as an argument on the stack. The explicit length keeps embedded zero bytes.
std::string_view string_at(lua_State* L, int index) {
    std::size_t length = 0;
    const char* data = lua_tolstring(L, index, &length);
    return {data, length};
}

// A missing value reaches the script as nil, so it can be told apart from a real zero.
void push_optional(lua_State* L, std::optional<double> value) {
    if (value) {
        lua_pushnumber(L, *value);
    } else {
        lua_pushnil(L);
    }
}

// Allocates in Lua and may therefore raise an error. The payload is filled in before the metatable
// makes the object usable.
void push_series(lua_State* L, RunContext& run, SeriesView view) {
    auto* object = static_cast<SeriesObject*>(lua_newuserdatauv(L, sizeof(SeriesObject), 0));
    *object = SeriesObject{&run, view};
    luaL_setmetatable(L, kSeriesTypeName);
}

// --- StrategyBars ---------------------------------------------------------------------------

template <BarField field>
int bars_series(lua_State* L) {
    // Indexed by the numeric value of the field, so the order must follow `BarField`, and the
    // names should agree with those in `kBarsMethods`.
    static constexpr const char* kNames[kBarFieldCount] = {
        "open", "high", "low", "close", "volume", "buy", "sell", "delta", "trade_count", "poc"};
    check_host_arguments(L, kNames[static_cast<SeriesId>(field)], {HostArg::Bars});
    const auto& bars = *static_cast<const BarsObject*>(lua_touserdata(L, 1));
    // A bar field's number doubles as its series id, so no lookup is needed.
    push_series(L, *bars.run, SeriesView{static_cast<SeriesId>(field), bars.cursor});
    return 1;
}

// --- CausalSeries ---------------------------------------------------------------------------

int series_current_fn(lua_State* L) {
    check_host_arguments(L, "current", {HostArg::Series});
    const auto& series = series_at(L, 1);
    // The bar comes from the cursor stored in the view, not from the run's present cursor.
    push_optional(L, series_current(series.run->series, series.view));
    return 1;
}

int series_prev_fn(lua_State* L) {
    check_host_arguments(L, "prev", {HostArg::Series, HostArg::Integer});
    const auto& series = series_at(L, 1);
    push_optional(L, series_prev(series.run->series, series.view, lua_tointeger(L, 2)));
    return 1;
}

int series_window_fn(lua_State* L) {
    check_host_arguments(L, "window", {HostArg::Series, HostArg::Integer});
    const auto& series = series_at(L, 1);
    const SeriesStore& store = series.run->series;
    const WindowRange range = series_window(store, series.view, lua_tointeger(L, 2));
    // Reserves the array part for the whole range and one hash slot for `n`.
    lua_createtable(L, static_cast<int>(range.count), 1);
    for (std::size_t i = 0; i < range.count; ++i) {
        // A missing value leaves a hole instead of shifting later ones. For a range starting at 10
        // with count 3 and no value at 11, the table has entries 1 and 3.
        if (auto value = store.value(series.view.id, range.first + i)) {
            lua_pushnumber(L, *value);
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
    }
    // With holes the `#` operator is unreliable, so `n` carries the full count, 3 in that case.
    lua_pushinteger(L, static_cast<lua_Integer>(range.count));
    lua_setfield(L, -2, "n");
    return 1;
}

// --- StrategyContext: data ------------------------------------------------------------------

int ctx_bars(lua_State* L) {
    check_host_arguments(L, "bars", {HostArg::Context});
    RunContext& run = context_at(L, 1);
    auto* bars = static_cast<BarsObject*>(lua_newuserdatauv(L, sizeof(BarsObject), 0));
    *bars = BarsObject{&run, run.cursor};
    luaL_setmetatable(L, kBarsTypeName);
    return 1;
}

int ctx_is_warmup(lua_State* L) {
    check_host_arguments(L, "is_warmup", {HostArg::Context});
    lua_pushboolean(L, context_at(L, 1).warmup);
    return 1;
}

// Passes the cursor on unchanged: cursor 0 is reported as 0, unlike positions in Lua tables, which
// start at 1.
int ctx_bar_index(lua_State* L) {
    check_host_arguments(L, "bar_index", {HostArg::Context});
    lua_pushinteger(L, static_cast<lua_Integer>(context_at(L, 1).cursor));
    return 1;
}

int ctx_time_ms(lua_State* L) {
    check_host_arguments(L, "time_ms", {HostArg::Context});
    const RunContext& run = context_at(L, 1);
    lua_pushinteger(L, run.series.time_ms(run.cursor));
    return 1;
}

int ctx_param(lua_State* L) {
    check_host_arguments(L, "param", {HostArg::Context, HostArg::String});
    // The four parameter functions share this shape and differ in the typed reader they call and
    // the Lua type they push.
    lua_pushnumber(L, param_float(context_at(L, 1).params, string_at(L, 2)));
    return 1;
}

int ctx_param_int(lua_State* L) {
    check_host_arguments(L, "param_int", {HostArg::Context, HostArg::String});
    lua_pushinteger(L, param_int(context_at(L, 1).params, string_at(L, 2)));
    return 1;
}

int ctx_param_bool(lua_State* L) {
    check_host_arguments(L, "param_bool", {HostArg::Context, HostArg::String});
    lua_pushboolean(L, param_bool(context_at(L, 1).params, string_at(L, 2)));
    return 1;
}

int ctx_param_text(lua_State* L) {
    check_host_arguments(L, "param_text", {HostArg::Context, HostArg::String});
    const std::string_view text = param_text(context_at(L, 1).params, string_at(L, 2));
    // Lua makes its own copy of the text, so the script's string does not depend on the parameter
    // map's storage.
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Turns any exception into a fixed message, because a C++ exception must not travel through Lua's
// frames. The result is a series id or that message.
std::expected<SeriesId, const char*> find_indicator(RunContext& run, IndicatorKind kind,
                                                    SeriesId source, lua_Integer period) noexcept {
    try {
        return run.series.indicator(kind, source, period);
    } catch (...) {
        return std::unexpected(kOutOfMemory);
    }
}

template <IndicatorKind kind>
int ctx_indicator(lua_State* L) {
    check_host_arguments(L, kind == IndicatorKind::Sma ? "sma" : "ema",
                         {HostArg::Context, HostArg::Series, HostArg::Integer});
    RunContext& run = context_at(L, 1);
    const SeriesView source = series_at(L, 2).view;
    const auto id = find_indicator(run, kind, source.id, lua_tointeger(L, 3));
    // Raising leaves the function, so the id is dereferenced below only when it exists.
    if (!id) raise_host_error(L, id.error());
    // The new series takes the cursor of its source: an indicator built from a series viewed at
    // bar 50 is also viewed at bar 50.
    push_series(L, run, SeriesView{*id, source.cursor});
    return 1;
}

template <bool over>
int ctx_cross(lua_State* L) {
    check_host_arguments(L, over ? "cross_over" : "cross_under",
                         {HostArg::Context, HostArg::Series, HostArg::Series});
    const SeriesStore& store = context_at(L, 1).series;
    const SeriesView a = series_at(L, 2).view, b = series_at(L, 3).view;
    // Both views are passed whole, so each series is read with its own cursor.
    lua_pushboolean(L, over ? cross_over(store, a, b) : cross_under(store, a, b));
    return 1;
}

// One body serves four account figures, selected at compile time by a pointer to the snapshot
// member.
template <double ContextSnapshot::*field>
int ctx_account(lua_State* L) {
    // The last branch is the fallback, so a newly added member needs its own case or it would be
    // named `cash`.
    const char* name = field == &ContextSnapshot::position_size        ? "position_size"
                       : field == &ContextSnapshot::position_avg_price ? "position_avg_price"
                       : field == &ContextSnapshot::equity             ? "equity"
                                                                       : "cash";
    check_host_arguments(L, name, {HostArg::Context});
    const ContextSnapshot* snapshot = context_at(L, 1).snapshot;
    // Without a snapshot the figure reads as 0.0 instead of raising an error.
    lua_pushnumber(L, snapshot ? snapshot->*field : 0.0);
    return 1;
}

// Expects the target table on top of the stack. After the push it sits at -2, and setting the
// field pops the value, so the table is on top again.
void set_string_field(lua_State* L, const char* key, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

void set_number_field(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

// Builds new tables on each call, so a script that edits them does not change the run's fills.
int ctx_fills(lua_State* L) {
    check_host_arguments(L, "fills", {HostArg::Context});
    const RunContext& run = context_at(L, 1);
    lua_createtable(L, static_cast<int>(run.fills.size()), 0);
    lua_Integer index = 0;
    for (const FillView& fill : run.fills) {
        lua_createtable(L, 0, 5);
        set_string_field(L, "order_id", fill.order_id);
        set_string_field(L, "side", fill.side);
        set_number_field(L, "price", fill.price);
        set_number_field(L, "quantity", fill.quantity);
        lua_pushinteger(L, fill.time_ms);
        lua_setfield(L, -2, "time_ms");
        // Stores the finished row and pops it, leaving the outer table on top. The index is raised
        // first, so the first fill lands at 1.
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

const char* order_kind_name(OrderKind kind) {
    switch (kind) {
        case OrderKind::Market: return "market";
        case OrderKind::Limit: return "limit";
        case OrderKind::Stop: return "stop";
    }
    // Reached only for a value outside the enumerators, which is then reported as a market order.
    return "market";
}

int ctx_open_orders(lua_State* L) {
    check_host_arguments(L, "open_orders", {HostArg::Context});
    const ContextSnapshot* snapshot = context_at(L, 1).snapshot;
    // A missing snapshot gives count 0 and thus an empty table; the loop that dereferences the
    // snapshot then does not run.
    const std::size_t count = snapshot ? snapshot->open_orders.size() : 0;
    lua_createtable(L, static_cast<int>(count), 0);
    for (std::size_t i = 0; i < count; ++i) {
        const OrderView& order = snapshot->open_orders[i];
        lua_createtable(L, 0, 5);
        set_string_field(L, "order_id", order.order_id);
        set_string_field(L, "side", order.side);
        lua_pushstring(L, order_kind_name(order.kind));
        lua_setfield(L, -2, "kind");
        // An order without a price gets no `price` field, so the script reads nil there.
        if (order.price) set_number_field(L, "price", *order.price);
        set_number_field(L, "quantity", order.quantity);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

int ctx_state_get(lua_State* L) {
    check_host_arguments(L, "state_get", {HostArg::Context, HostArg::String, HostArg::Any});
    // The 2 and 3 are the stack positions of the key and the third argument, not values.
    context_at(L, 1).state.get(L, 2, 3);
    return 1;
}

int ctx_state_set(lua_State* L) {
    check_host_arguments(L, "state_set", {HostArg::Context, HostArg::String, HostArg::Any});
    // `set` reports failure through a message and success through null.
    if (const char* error = context_at(L, 1).state.set(L, 2, 3)) raise_host_error(L, error);
    return 0;
}

// --- StrategyContext: orders ----------------------------------------------------------------

// Pushes the raw value of `key` in the table at `table` (a script's metatable plays no part)
// and returns its type.
int push_raw_field(lua_State* L, int table, const char* key) {
    // `table` must be an absolute index, because pushing the key shifts what a negative index
    // refers to. The raw get then replaces the key with the value.
    lua_pushstring(L, key);
    return lua_rawget(L, table);
}

// The type test is exact, so a numeric string such as "10" counts as absent. The stack is left as
// it was found.
std::optional<double> number_field(lua_State* L, int table, const char* key) {
    std::optional<double> out;
    if (push_raw_field(L, table, key) == LUA_TNUMBER) out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return out;
}

// The string stays alive: the table holding it is on the stack for the whole call.
std::optional<std::string_view> string_field(lua_State* L, int table, const char* key) {
    std::optional<std::string_view> out;
    // The exact type test also matters for lifetime: reading a number as a string would create a
    // new string held only by the slot popped below, leaving the view dangling.
    if (push_raw_field(L, table, key) == LUA_TSTRING) out = string_at(L, -1);
    lua_pop(L, 1);
    return out;
}

// Pushes the value of `key` when it is an object map and returns true; pushes nothing otherwise.
bool push_map_field(lua_State* L, int table, const char* key) {
    // On success the map stays on the stack and the caller must pop it; the later test runs only
    // on tables.
    if (push_raw_field(L, table, key) == LUA_TTABLE && is_object_map(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// Fields of the wrong type are left unset without an error here, so the intent builders see them
// as missing.
IntentOptions read_intent_options(lua_State* L, int index) {
    luaL_checkstack(L, 6, nullptr);
    IntentOptions options;
    options.kind = string_field(L, index, "kind");
    options.price = number_field(L, index, "price");
    options.stop = number_field(L, index, "stop");
    options.limit = number_field(L, index, "limit");
    options.percent = number_field(L, index, "percent");
    if (push_map_field(L, index, "size")) {
        // The absolute position is needed because the field readers push onto the stack.
        const int size = lua_gettop(L);
        options.size_is_map = true;
        options.size_value = number_field(L, size, "value");
        options.size_kind = string_field(L, size, "kind");
        // Popping the map does not free the string behind `size_kind`: the options table, still an
        // argument on the stack, keeps the map reachable.
        lua_pop(L, 1);
    }
    if (push_map_field(L, index, "risk")) {
        options.risk_stop_price = number_field(L, lua_gettop(L), "stop_price");
        lua_pop(L, 1);
    }
    return options;
}

enum class IntentFunction { Entry, Order, Exit };

const char* submit_intent(RunContext& run, IntentFunction function, std::string_view first,
                          std::string_view second, const IntentOptions& options) noexcept {
    try {
        // Both conditions must hold. The intent is still built first, so bad arguments return
        // their error during warmup as well.
        const bool allowed = run.orders_allowed && !run.warmup;
        switch (function) {
            case IntentFunction::Entry: {
                auto entry = make_entry_intent(first, second, options);
                if (!entry) return entry.error();
                return record_intent(run.output.intents, allowed, std::move(*entry));
            }
            case IntentFunction::Order: {
                auto order = make_order_intent(first, second, options);
                if (!order) return order.error();
                return record_intent(run.output.intents, allowed, std::move(*order));
            }
            case IntentFunction::Exit: {
                auto exit = make_exit_intent(first, second, options);
                if (!exit) return exit.error();
                return record_intent(run.output.intents, allowed, std::move(*exit));
            }
        }
        return nullptr;
    } catch (...) {
        return kOutOfMemory;
    }
}

// The options hold views into the argument table, so they are used up before this function returns
// and its arguments leave the stack.
template <IntentFunction function>
int ctx_sized_intent(lua_State* L) {
    const char* name = function == IntentFunction::Entry   ? "entry"
                       : function == IntentFunction::Order ? "order"
                                                           : "exit";
    check_host_arguments(L, name, {HostArg::Context, HostArg::String, HostArg::String, HostArg::Map});
    const IntentOptions options = read_intent_options(L, 4);
    const char* error =
        submit_intent(context_at(L, 1), function, string_at(L, 2), string_at(L, 3), options);
    if (error) raise_host_error(L, error);
    return 0;
}

// Intents that need an id at most, and so skip the reading of an options table.
enum class PlainIntent { Close, Cancel, CancelAll };

const char* submit_plain_intent(RunContext& run, PlainIntent kind, std::string_view id) noexcept {
    try {
        const bool allowed = run.orders_allowed && !run.warmup;
        switch (kind) {
            case PlainIntent::Close:
                // The id is copied into an owned string because the intent is kept after the call,
                // when Lua may have freed the original.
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
    check_host_arguments(L, "close", {HostArg::Context, HostArg::String});
    if (const char* error = submit_plain_intent(context_at(L, 1), PlainIntent::Close, string_at(L, 2))) {
        raise_host_error(L, error);
    }
    return 0;
}

int ctx_cancel(lua_State* L) {
    check_host_arguments(L, "cancel", {HostArg::Context, HostArg::String});
    if (const char* error = submit_plain_intent(context_at(L, 1), PlainIntent::Cancel, string_at(L, 2))) {
        raise_host_error(L, error);
    }
    return 0;
}

int ctx_cancel_all(lua_State* L) {
    check_host_arguments(L, "cancel_all", {HostArg::Context});
    if (const char* error = submit_plain_intent(context_at(L, 1), PlainIntent::CancelAll, {})) {
        raise_host_error(L, error);
    }
    return 0;
}

// --- StrategyContext: output ----------------------------------------------------------------

const char* record_plot(RunContext& run, std::string_view id, std::optional<double> value,
                        std::optional<std::string_view> color,
                        std::optional<std::string_view> target) noexcept {
    try {
        auto point = make_plot_point(id, value, color, target);
        if (!point) return "order/output id must use 1-128 ASCII letters, digits, '.', '_' or '-'";
        // Unlike orders, plot points are stored whatever the warmup and order flags say.
        run.output.plots.push_back(std::move(*point));
        return nullptr;
    } catch (...) {
        return kOutOfMemory;
    }
}

int ctx_plot(lua_State* L) {
    check_host_arguments(L, "plot", {HostArg::Context, HostArg::String, HostArg::Any, HostArg::Map});
    // Tested before the value, so a call with both a bad id and a bad value reports the id.
    if (!is_valid_output_id(string_at(L, 2))) {
        raise_host_error(L, "order/output id must use 1-128 ASCII letters, digits, '.', '_' or '-'");
    }
    std::optional<double> value;
    // An exact type test: a number gives a value, nil gives a point without one, and anything
    // else, numeric strings included, raises an error.
    if (lua_type(L, 3) == LUA_TNUMBER) {
        value = lua_tonumber(L, 3);
    } else if (!lua_isnil(L, 3)) {
        raise_host_error(L, host_type_name(L, 3));
    }
    const auto color = string_field(L, 4, "color");
    const auto target = string_field(L, 4, "target");
    if (const char* error = record_plot(context_at(L, 1), string_at(L, 2), value, color, target)) {
        raise_host_error(L, error);
    }
    return 0;
}

// Appends straight to the run's logs without looking at warmup or the order flag.
const char* record_log(RunContext& run, std::string_view message) noexcept {
    try {
        append_log_line(run.output.logs, message);
        return nullptr;
    } catch (...) {
        return kOutOfMemory;
    }
}

int ctx_log(lua_State* L) {
    check_host_arguments(L, "log", {HostArg::Context, HostArg::String});
    if (const char* error = record_log(context_at(L, 1), string_at(L, 2))) raise_host_error(L, error);
    return 0;
}

// --- Registration ---------------------------------------------------------------------------

int host_tostring(lua_State* L) {
    // Returns the plain type name. Lua's default text would include a memory address, which can
    // differ between runs.
    lua_pushstring(L, host_type_name(L, 1));
    return 1;
}

void register_type(lua_State* L, const char* type_name, const luaL_Reg* methods) {
    // Stores the metatable in the registry under the type name, the key by which
    // `luaL_setmetatable` finds it later.
    luaL_newmetatable(L, type_name);
    lua_newtable(L);
    luaL_setfuncs(L, methods, 0);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, host_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_pushstring(L, type_name);
    // With this field set, `getmetatable` gives a script the name instead of the table, and
    // `setmetatable` on a table carrying it fails.
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
}

// The null pair at the end stops `luaL_setfuncs`; without it the walk would run past the array.
// The same holds for the two tables below.
const luaL_Reg kContextMethods[] = {
    {"bars", ctx_bars},
    {"is_warmup", ctx_is_warmup},
    {"bar_index", ctx_bar_index},
    {"time_ms", ctx_time_ms},
    {"param", ctx_param},
    {"param_int", ctx_param_int},
    {"param_bool", ctx_param_bool},
    {"param_text", ctx_param_text},
    {"sma", ctx_indicator<IndicatorKind::Sma>},
    {"ema", ctx_indicator<IndicatorKind::Ema>},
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
    {nullptr, nullptr},
};

const luaL_Reg kBarsMethods[] = {
    {"open", bars_series<BarField::Open>},
    {"high", bars_series<BarField::High>},
    {"low", bars_series<BarField::Low>},
    {"close", bars_series<BarField::Close>},
    {"volume", bars_series<BarField::Volume>},
    {"buy", bars_series<BarField::Buy>},
    {"sell", bars_series<BarField::Sell>},
    {"delta", bars_series<BarField::Delta>},
    {"trade_count", bars_series<BarField::TradeCount>},
    {"poc", bars_series<BarField::Poc>},
    {nullptr, nullptr},
};

const luaL_Reg kSeriesMethods[] = {
    {"current", series_current_fn},
    {"prev", series_prev_fn},
    {"window", series_window_fn},
    {nullptr, nullptr},
};

}  // namespace

void register_context_api(lua_State* L) {
    register_type(L, kContextTypeName, kContextMethods);
    register_type(L, kBarsTypeName, kBarsMethods);
    register_type(L, kSeriesTypeName, kSeriesMethods);
}

// The object borrows the run and does not keep it alive, so the run must outlast the Lua object's
// use.
void push_strategy_context(lua_State* L, RunContext& run) {
    auto** slot = static_cast<RunContext**>(lua_newuserdatauv(L, sizeof(RunContext*), 0));
    *slot = &run;
    luaL_setmetatable(L, kContextTypeName);
}

}  // namespace quillmar
