/*
 * Runs short Lua strategy sources against a few fixed bars and checks what they read, what they
 * emit and how they fail. A source is prepared first, which gives either a runtime or a list of
 * diagnostics. The start, bar and end hooks then run on that runtime and return plots, logs and
 * intents, or a single diagnostic. The fixture's bars, snapshot and limits are shared input, so a
 * test sets them before it calls a helper. The one-shot helpers build a new runtime per call, so
 * tests about memory between bars keep one runtime and call the hook repeatedly.
 */
#include "scripts/strategy/strategy_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quillmar {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Every script starts with this line, so the hook bodies below start on line 2.
const std::string kManifest = "function manifest() strategy{id='t', title='T', history=0} end\n";

// Derives a whole bar from its close, so expected values can be worked out by hand: a close of 10
// gives open 9, high 12 and low 8. The buy, sell and poc fields keep their defaults, which the
// flow tests and the missing-value tests rely on.
std::vector<Bar> make_bars(const std::vector<double>& closes) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        Bar bar;
        // Bars are one minute apart, so the bar at index 4 has time 1700000240000. The cast makes
        // the product 64-bit signed arithmetic, in step with the base time.
        bar.time_ms = 1700000000000 + static_cast<std::int64_t>(i) * 60000;
        bar.open = closes[i] - 1;
        bar.high = closes[i] + 2;
        bar.low = closes[i] - 2;
        bar.close = closes[i];
        bar.volume = 5;
        bar.trade_count = 7;
        bars.push_back(bar);
    }
    return bars;
}

// GoogleTest builds a new fixture object for each test, so a test may change the bars, the
// snapshot or the limits without affecting another one.
class RuntimeTest : public ::testing::Test {
  protected:
    // The closes rise, fall and rise again so that a fast average crosses a slow one in both
    // directions, down at index 3 and up at index 4. Many expected numbers below are computed from
    // these five values.
    std::vector<Bar> bars = make_bars({10, 20, 40, 30, 50});
    ContextSnapshot snapshot;
    // The wall-time guard is out of reach unless a test sets it, so a verdict never depends on
    // how busy the machine is.
    ScriptLimits limits{.callback_budget_ms = std::uint64_t{1} << 40};

    // Prepares `source` with the fixture's bars and limits as they are at this moment. The span is
    // a view of `bars`, not a copy, so a test edits the bars before it calls this.
    StrategyRuntime prepare(const std::string& source, const ParamMaps& params = {}) {
        auto runtime = prepare_strategy_runtime(source, std::span<const Bar>(bars), params, limits);
        if (!runtime) {
            // The ASSERT macros need a function that returns void, so helpers with a result record
            // the failure this way and carry on.
            ADD_FAILURE() << runtime.error().front().code << ": "
                          << runtime.error().front().message;
            // Go on with a do-nothing strategy so the test fails on its own checks, not here.
            runtime = prepare_strategy_runtime(kManifest + "function on_bar(ctx) end\n",
                                               std::span<const Bar>(bars), params, limits);
        }
        // `*runtime` is an lvalue, so without the explicit move this return would ask for a copy
        // of the runtime.
        return std::move(*runtime);
    }

    // Runs `on_bar` with `body` on bar `index` (not in warm-up) and returns its output.
    CallbackOutput bar_output(const std::string& body, std::size_t index = 0) {
        auto runtime = prepare(kManifest + "function on_bar(ctx) " + body + "\nend\n");
        auto output = call_on_bar(runtime, index, snapshot, {}, false);
        if (!output) {
            ADD_FAILURE() << output.error().message;
            return {};
        }
        return std::move(*output);
    }

    // The message of the failed `on_bar` call with `body`.
    std::string bar_error(const std::string& body, bool warmup = false) {
        // Builds the same source as bar_output, so a one-line body reports its errors with the
        // prefix "strategy:2: ".
        auto runtime = prepare(kManifest + "function on_bar(ctx) " + body + "\nend\n");
        auto output = call_on_bar(runtime, 0, snapshot, {}, warmup);
        // A plain marker instead of a test failure lets a caller either expect success, as the
        // state bounds test does, or see a readable mismatch against the message it wanted.
        if (output) return "(no error)";
        // Checking these fields here means that each error case run through this helper also
        // proves its code, phase and severity, not just its text.
        EXPECT_EQ(output.error().code, "strategy.runtime");
        EXPECT_EQ(output.error().phase, DiagnosticPhase::Calculate);
        EXPECT_EQ(output.error().severity, DiagnosticSeverity::Error);
        return output.error().message;
    }
};

// Keeps just the values, in the order of the plot calls, so a test can compare them all at once. A
// plot of nil stays in the list as nullopt and does not shift the later ones.
std::vector<std::optional<double>> plotted(const CallbackOutput& output) {
    std::vector<std::optional<double>> values;
    for (const PlotPoint& point : output.plots) values.push_back(point.value);
    return values;
}

using Values = std::vector<std::optional<double>>;

// Plots one value per reading, so the expected lists below follow the order of the labels 'a' to
// 'j'. The same body runs at the first bar and past the last one.
TEST_F(RuntimeTest, SeriesViewsReadCurrentPrevAndWindows) {
    const std::string body = R"(
        local close = ctx:bars():close()
        ctx:plot('a', close:current(), {})
        ctx:plot('b', close:prev(1), {})
        ctx:plot('c', close:prev(-1), {})
        local w = close:window(3)
        ctx:plot('d', w.n, {})
        ctx:plot('e', w[1], {})
        ctx:plot('f', #close:window(0) + close:window(-5).n, {})
        ctx:plot('g', ctx:bars():trade_count():current(), {})
        ctx:plot('h', ctx:bars():poc():current(), {})
        ctx:plot('i', ctx:time_ms(), {})
        ctx:plot('j', ctx:bar_index(), {})
    )";
    // At the first bar prev(1) has nothing to read and gives nil, and window(3) shrinks to the one
    // bar that exists. A negative offset gives nil instead of looking ahead, and window sizes of 0
    // and -5 give empty windows.
    EXPECT_EQ(plotted(bar_output(body, 0)), (Values{10.0, std::nullopt, std::nullopt, 1.0, 10.0,
                                                    0.0, 7.0, std::nullopt, 1700000000000.0, 0.0}));
    // Beyond the last bar the context reads the last bar.
    EXPECT_EQ(plotted(bar_output(body, 99)), (Values{50.0, 30.0, std::nullopt, 3.0, 40.0, 0.0, 7.0,
                                                     std::nullopt, 1700000240000.0, 4.0}));
}

TEST_F(RuntimeTest, WindowKeepsMissingElementsInPlace) {
    // Just bars 1 and 2 get a poc, so a window of three ending at bar 3 holds 19, 38 and a missing
    // value.
    bars[1].poc = 19.0;
    bars[2].poc = 38.0;
    auto output = bar_output(R"(
        local w = ctx:bars():poc():window(3)
        ctx:plot('n', w.n, {}) ctx:plot('1', w[1], {}) ctx:plot('2', w[2], {}) ctx:plot('3', w[3], {})
    )",
                             3);
    // The count is 3 although the last element is nil. Scripts therefore need `w.n` for the
    // length, because Lua's `#` is not dependable on a table with holes.
    EXPECT_EQ(plotted(output), (Values{3.0, 19.0, 38.0, std::nullopt}));
}

TEST_F(RuntimeTest, IndicatorsAndCrosses) {
    const std::string body = R"(
        local close = ctx:bars():close()
        ctx:plot('sma', ctx:sma(close, 3):current(), {})
        ctx:plot('ema', ctx:ema(close, 3):current(), {})
        ctx:plot('nested', ctx:sma(ctx:ema(close, 3), 2):current(), {})
        local fast, slow = ctx:ema(close, 1), ctx:sma(close, 2)
        ctx:plot('over', ctx:cross_over(fast, slow) and 1 or 0, {})
        ctx:plot('under', ctx:cross_under(fast, slow) and 1 or 0, {})
    )";
    // With one bar sma(3) has no full window and gives nil, while ema(3) is seeded by the first
    // close and already gives 10. The nested average needs two ema values, so it is nil as well. A
    // cross needs an earlier bar to compare with, so both flags are 0.
    EXPECT_EQ(plotted(bar_output(body, 0)), (Values{std::nullopt, 10.0, std::nullopt, 0.0, 0.0}));
    // sma(3) is (10 + 20 + 40) / 3. ema(3) weights the new close by 1/2, so it goes 10, 15, 27.5,
    // and the nested average of its last two values is 21.25. The fast line was above the slow one
    // on the bar before too (20 > 15, then 40 > 30), so no cross is reported.
    EXPECT_EQ(plotted(bar_output(body, 2)), (Values{70.0 / 3.0, 27.5, 21.25, 0.0, 0.0}));
    // close 40 → 30: fast drops below the 2-bar average (40 > 30 before, 30 < 35 now).
    EXPECT_EQ(plotted(bar_output(body, 3))[4], 1.0);
    // close 30 → 50: fast rises above it again.
    EXPECT_EQ(plotted(bar_output(body, 4))[3], 1.0);
}

// The engine reuses a series' object from call to call; a script must not see the difference:
// two asks in one call are two objects, and keys order as objects made in this call would.
TEST_F(RuntimeTest, SeriesObjectsLookNewInEveryCall) {
    // The order of the two indicator calls swaps between even and odd bars, so an object reused
    // from the bar before would sort in the wrong place. The script also inserts `b` before `a`,
    // so that 'first second' can come from creation order but not from insertion order.
    auto runtime = prepare(kManifest + R"(function on_bar(ctx)
        local close = ctx:bars():close()
        local a, b
        if ctx:bar_index() % 2 == 0 then
            a, b = ctx:sma(close, 2), ctx:ema(close, 2)
        else
            a, b = ctx:ema(close, 2), ctx:sma(close, 2)
        end
        local keys = {}
        keys[b] = 'second' keys[a] = 'first'
        local order = {}
        for k, v in pairs(keys) do order[#order + 1] = v end
        ctx:plot('distinct', rawequal(close, ctx:bars():close()) and 0 or 1)
        ctx:plot('ordered', table.concat(order, ' ') == 'first second' and 1 or 0)
        ctx:plot('value', a:current())
    end
    )");
    // One runtime serves all four bars, since reuse between calls is what is being tested.
    for (std::size_t bar = 0; bar < 4; ++bar) {
        auto output = call_on_bar(runtime, bar, snapshot, {}, false);
        ASSERT_TRUE(output) << output.error().message;
        EXPECT_EQ(plotted(*output)[0], 1.0) << "bar " << bar;
        EXPECT_EQ(plotted(*output)[1], 1.0) << "bar " << bar;
    }
    // Runs bar 3 a second time on the same runtime, so the value must also hold when a bar is
    // repeated.
    auto output = call_on_bar(runtime, 3, snapshot, {}, false);
    ASSERT_TRUE(output);
    // On odd bars `a` is ema(2): of 10, 20, 40, 30 seeded by the first value, 830/27.
    EXPECT_NEAR(plotted(*output)[2].value_or(0.0), 830.0 / 27.0, 1e-9);
}

// A call whose request changes from bar to bar still reads its own indicator.
TEST_F(RuntimeTest, IndicatorCallsFollowTheirRequestFromBarToBar) {
    // Even bars ask for a two-bar weighted average and odd bars for a three-bar one from the same
    // place in the script. An indicator cached by call position alone would return the wrong
    // length.
    auto runtime = prepare(kManifest + R"(function on_bar(ctx)
        local close = ctx:bars():close()
        ctx:plot('w', ctx:wma(close, ctx:bar_index() % 2 == 0 and 2 or 3):current())
    end
    )");
    // The newest close has the largest weight. Bar 2 gives (20 + 2 * 40) / 3 = 100/3, bar 3 gives
    // (20 + 2 * 40 + 3 * 30) / 6 = 190/6, and bar 4 gives (30 + 2 * 50) / 3 = 130/3. Bar 0 has one
    // bar of the two it needs and bar 1 has two of three, so both are nil.
    const Values expected{std::nullopt, std::nullopt, 100.0 / 3.0, 190.0 / 6.0, 130.0 / 3.0};
    for (std::size_t bar = 0; bar < expected.size(); ++bar) {
        auto output = call_on_bar(runtime, bar, snapshot, {}, false);
        ASSERT_TRUE(output) << output.error().message;
        // Whether a value exists is asserted first, because the comparison below dereferences both
        // optionals.
        ASSERT_EQ(plotted(*output)[0].has_value(), expected[bar].has_value()) << "bar " << bar;
        if (expected[bar]) {
            EXPECT_NEAR(*plotted(*output)[0], *expected[bar], 1e-9) << "bar " << bar;
        }
    }
}

TEST_F(RuntimeTest, ParametersReadDefaultsOverlaidWithResolvedValues) {
    // The script's own asserts cover what a plot cannot show, such as the integer subtype and the
    // fallbacks false and ''. A failed assert makes the whole call fail, and its message is
    // printed below.
    const std::string source =
        "function manifest() strategy{id='t', title='T', history=0}\n"
        "  input_int('len', 14, 1, 200, {}) input_float('mult', 2.5, 0.0, 10.0, {})\n"
        "  input_bool('on', true, {}) end --inputs\n"
        "function on_bar(ctx)\n"
        "  ctx:plot('len', ctx:param('len'), {})\n"
        "  ctx:plot('len_int', ctx:param_int('len'), {})\n"
        "  ctx:plot('mult_int', ctx:param_int('mult'), {})\n"
        "  ctx:plot('on', ctx:param_bool('on') and 1 or 0, {})\n"
        "  ctx:plot('unknown', ctx:param('nope') + ctx:param_int('nope'), {})\n"
        "  assert(ctx:param_bool('nope') == false and ctx:param_text('len') == '')\n"
        "  assert(math.type(ctx:param_int('len')) == 'integer')\n"
        "  ctx:log(ctx:param_text('t'))\n"
        "end\n";
    ParamMaps resolved;
    // This value lies outside the declared range of 0 to 10 and is still read as given: the script
    // sees resolved values without a new range check. The text 't' is not declared in the manifest
    // at all and can be read too.
    resolved.numeric["mult"] = -2.5;
    resolved.text["t"] = "[\"a\",\"b\"]";
    auto runtime = prepare(source, resolved);
    auto output = call_on_bar(runtime, 0, snapshot, {}, false);
    ASSERT_TRUE(output) << output.error().message;
    // param_int rounds halves away from zero, so -2.5 becomes -3, where truncation would give -2.
    // 'len' and 'on' were not resolved, so they show their manifest defaults, and an unknown name
    // reads as 0.
    EXPECT_EQ(plotted(*output), (Values{14.0, 14.0, -3.0, 1.0, 0.0}));
    EXPECT_EQ(output->logs, std::vector<std::string>{"[\"a\",\"b\"]"});
}

TEST_F(RuntimeTest, AccountFillsAndOpenOrders) {
    // A short position is a negative size. The values are exact in binary floating point, so they
    // can be compared with == in the script and here.
    snapshot.position_size = -1.5;
    snapshot.position_avg_price = 101.25;
    snapshot.equity = 1000.5;
    snapshot.cash = 900.0;
    // The market order has no price, which the script must see as nil and not as 0. Sides and
    // kinds reach the script as lower-case strings.
    const std::vector<OrderView> open_orders = {
        {"a.limit", Side::Sell, OrderKind::Limit, 110.0, 1.5},
        {"m", Side::Buy, OrderKind::Market, std::nullopt, 2.0}};
    snapshot.open_orders = open_orders;
    const std::vector<FillView> fills = {{"e1", Side::Sell, 101.25, 1.5, 1700000000000}};
    auto runtime = prepare(kManifest + R"(function on_bar(ctx)
        ctx:plot('size', ctx:position_size(), {}) ctx:plot('avg', ctx:position_avg_price(), {})
        ctx:plot('equity', ctx:equity(), {}) ctx:plot('cash', ctx:cash(), {})
        local f = ctx:fills()[1]
        assert(#ctx:fills() == 1 and f.order_id == 'e1' and f.side == 'sell' and f.price == 101.25
               and f.quantity == 1.5 and math.type(f.time_ms) == 'integer' and f.time_ms == 1700000000000)
        local o = ctx:open_orders()
        assert(#o == 2 and o[1].order_id == 'a.limit' and o[1].kind == 'limit' and o[1].price == 110.0)
        assert(o[2].kind == 'market' and o[2].price == nil and o[2].quantity == 2.0 and o[2].side == 'buy')
    end)");
    auto output = call_on_bar(runtime, 0, snapshot, fills, false);
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(plotted(*output), (Values{-1.5, 101.25, 1000.5, 900.0}));

    auto start = call_on_start(runtime, snapshot);  // no on_start: empty at once
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->plots.empty());
}

// A call with wrong argument types is reported as a missing function, with the types it was given.
// The receiver counts as the first argument, so `ctx.bars()`, written with a dot, shows an empty
// list.
TEST_F(RuntimeTest, WrongArgumentTypesAreFunctionNotFound) {
    struct Case {
        std::string body;
        std::string message;
    };
    // Lua keeps integers and floats apart, so 3.0 and 14.0 are refused as lengths although they
    // are whole numbers. Optional-looking arguments are required here too: state_get needs its
    // default and plot needs a value.
    const Case cases[] = {
        {"ctx:bars(1)", "function not found: bars(StrategyContext, integer)"},
        {"ctx.bars()", "function not found: bars()"},
        {"ctx:bars():close():prev(1.0)", "function not found: prev(CausalSeries, float)"},
        {"ctx:sma(ctx:bars():close(), 3.0)",
         "function not found: sma(StrategyContext, CausalSeries, float)"},
        {"ctx:cross_over(ctx:bars(), 1)",
         "function not found: cross_over(StrategyContext, StrategyBars, integer)"},
        {"ctx:entry('e', 'long', {1})",
         "function not found: entry(StrategyContext, string, string, table)"},
        {"ctx:plot('p')", "function not found: plot(StrategyContext, string)"},
        {"ctx:rsi(ctx:bars():close(), 14.0)",
         "function not found: rsi(StrategyContext, CausalSeries, float)"},
        {"ctx:bars():close():set('x')", "function not found: set(CausalSeries, string)"},
        {"ctx:state_get('k')", "function not found: state_get(StrategyContext, string)"},
        {"ctx:param(nil)", "function not found: param(StrategyContext, nil)"},
    };
    for (const Case& c : cases) EXPECT_EQ(bar_error(c.body), "strategy:2: " + c.message) << c.body;
}

TEST_F(RuntimeTest, StateStoreKeepsCopiesAcrossBars) {
    // Bar 0 writes and bar 1 reads on the same runtime. Tables are copied on the way in and again
    // on the way out, so changing `t` after either call leaves the store alone. A stored nil
    // counts as present and wins over the default 7, while an absent key returns the very table
    // that was passed as default.
    auto runtime = prepare(kManifest + R"(function on_bar(ctx)
        local i = ctx:bar_index()
        if i == 0 then
            local t = {1, {x = 'y'}}
            ctx:state_set('t', t)
            t[1] = 99  -- the store holds a copy
            ctx:state_set('nil', nil)
            assert(leaked == nil) leaked = true
        else
            assert(leaked == nil)  -- globals vanish with their call
            local t = ctx:state_get('t', 0)
            assert(t[1] == 1 and t[2].x == 'y')
            t[1] = 5
            assert(ctx:state_get('t', 0)[1] == 1)
            assert(ctx:state_get('nil', 7) == nil)
            local default = {}
            assert(ctx:state_get('absent', default) == default)
        end
    end)");
    // This call must succeed first, as the second one depends on what it stored.
    ASSERT_TRUE(call_on_bar(runtime, 0, snapshot, {}, false));
    auto second = call_on_bar(runtime, 1, snapshot, {}, false);
    EXPECT_TRUE(second) << second.error().message;
}

TEST_F(RuntimeTest, StateStoreBounds) {
    const std::string limit = "strategy state limit exceeded";
    const std::string unbounded = "strategy state accepts only bounded scalar/array/map values";
    // Wraps the scalar 1 in eight tables, the deepest nesting that is accepted. The case that
    // stores `{v}` adds a ninth level and is refused.
    const std::string nest8 = "local v = 1 for i = 1, 8 do v = {v} end ";
    struct Case {
        std::string body;
        std::string message;  // empty: accepted
    };
    // Cases come in pairs around a bound: 128 bytes for a key, 256 keys in the store, 16384 bytes
    // for a string, 1024 elements for an array and 256 entries for a map. Overwriting 'k1' in a
    // full store is fine because it adds no key. A table must be either an array numbered from 1
    // without gaps or a map with string keys, so mixed, sparse, zero-based and fractional keys are
    // refused.
    const Case cases[] = {
        {"ctx:state_set(string.rep('k', 129), 1)", limit},
        {"ctx:state_set(string.rep('k', 128), 1)", ""},
        {"for i = 1, 256 do ctx:state_set('k' .. i, i) end ctx:state_set('k1', 'again')", ""},
        {"for i = 1, 256 do ctx:state_set('k' .. i, i) end ctx:state_set('k257', 1)", limit},
        // The key checks come before the value check.
        {"ctx:state_set(string.rep('k', 129), print)", limit},
        {"ctx:state_set('s', ctx:bars():close())", unbounded},
        {"ctx:state_set('s', ctx)", unbounded},
        {"ctx:state_set('s', print)", unbounded},
        {"ctx:state_set('s', coroutine.create(print))", unbounded},
        {"ctx:state_set('s', string.rep('x', 16384))", ""},
        {"ctx:state_set('s', string.rep('x', 16385))", unbounded},
        {"local a = {} for i = 1, 1024 do a[i] = i end ctx:state_set('s', a)", ""},
        {"local a = {} for i = 1, 1025 do a[i] = i end ctx:state_set('s', a)", unbounded},
        {"local m = {} for i = 1, 256 do m['k' .. i] = i end ctx:state_set('s', m)", ""},
        {"local m = {} for i = 1, 257 do m['k' .. i] = i end ctx:state_set('s', m)", unbounded},
        {"ctx:state_set('s', {[string.rep('k', 129)] = 1})", unbounded},
        {"ctx:state_set('s', {1, 2, x = 3})", unbounded},
        {"ctx:state_set('s', {[1] = 1, [3] = 3})", unbounded},
        {"ctx:state_set('s', {[0] = 1})", unbounded},
        {"ctx:state_set('s', {[1.5] = 1})", unbounded},
        {"ctx:state_set('s', {{{}}, {}})", ""},
        {nest8 + "ctx:state_set('s', v)", ""},
        {nest8 + "ctx:state_set('s', {v})", unbounded},
        {"local c = {} c[1] = c ctx:state_set('s', c)", unbounded},
    };
    for (const Case& c : cases) {
        // Each case gets its own runtime, so the keys written by one case do not count towards the
        // limit in the next.
        const std::string error = bar_error(c.body);
        if (c.message.empty()) {
            EXPECT_EQ(error, "(no error)") << c.body;
        } else {
            EXPECT_THAT(error, EndsWith(": " + c.message)) << c.body;
        }
    }
    // A table shared at every level would expand to 1024^8 values: the check stops at its node
    // budget, and the work is charged, so the call ends at the operation limit.
    EXPECT_THAT(
        bar_error("local v = {} for d = 1, 8 do local a = {} for i = 1, 1024 do a[i] = v end "
                  "v = a end ctx:state_set('s', v)"),
        HasSubstr("operation limit exceeded"));
}

TEST_F(RuntimeTest, OrderFunctionsRecordIntentsInCallOrder) {
    auto output = bar_output(R"(
        ctx:entry('e1', 'Long', {size = {kind = 'contracts', value = 2}, risk = 5})
        ctx:order('o1', 'SELL', {kind = 'LIMIT', price = 0, size = {kind = 'cash', value = 1000.5}})
        ctx:entry('e2', 'short', {kind = 'stop', price = 99, size = {kind = 'equity_percent', value = 25},
                                  risk = {stop_price = 101}})
        ctx:exit('x1', 'e1', {limit = 110})
        ctx:exit('x2', 'e1', {stop = 90, limit = 110, percent = 50})
        ctx:close('')
        ctx:cancel('anything goes')
        ctx:cancel_all()
    )");
    // Asserted before the elements are read, because indexing a shorter vector would be undefined
    // behaviour.
    ASSERT_EQ(output.intents.size(), 8u);
    // std::get throws when the variant holds another type, so each of these lines also checks the
    // kind of intent at that position.
    const auto& e1 = std::get<intent::Entry>(output.intents[0]);
    // Side and order kind ignore case: 'Long', 'SELL' and 'LIMIT' are accepted. Without a kind the
    // order is a market order.
    EXPECT_EQ(e1.side, Side::Buy);
    EXPECT_EQ(e1.order_kind, OrderKind::Market);
    EXPECT_EQ(e1.size.value, 2.0);
    EXPECT_EQ(e1.risk_stop_price, std::nullopt);  // a risk that is not a map is no risk stop
    const auto& o1 = std::get<intent::Order>(output.intents[1]);
    EXPECT_EQ(o1.side, Side::Sell);
    EXPECT_EQ(o1.order_kind, OrderKind::Limit);
    // A limit price of 0 is valid, unlike a risk stop price of 0, which is refused in the next
    // test.
    EXPECT_EQ(o1.price, 0.0);
    EXPECT_EQ(o1.size.kind, SizeKind::Cash);
    const auto& e2 = std::get<intent::Entry>(output.intents[2]);
    EXPECT_EQ(e2.order_kind, OrderKind::Stop);
    EXPECT_EQ(e2.risk_stop_price, 101.0);
    EXPECT_EQ(e2.size.kind, SizeKind::EquityPercent);
    const auto& x1 = std::get<intent::Exit>(output.intents[3]);
    // An exit without a percent closes the full 100, and a leg that was not given stays empty
    // instead of becoming 0.
    EXPECT_EQ(x1.percent, 100.0);
    EXPECT_EQ(x1.stop, std::nullopt);
    EXPECT_EQ(std::get<intent::Exit>(output.intents[4]).percent, 50.0);
    // close and cancel take an id as it is, even an empty one or one with spaces, whereas entry,
    // order and exit insist on the id character rules.
    EXPECT_EQ(std::get<intent::Close>(output.intents[5]).id, "");
    EXPECT_EQ(std::get<intent::Cancel>(output.intents[6]).id, "anything goes");
    EXPECT_TRUE(std::holds_alternative<intent::CancelAll>(output.intents[7]));
}

TEST_F(RuntimeTest, OrderFunctionsRaiseTheirMessages) {
    struct Case {
        std::string body;
        std::string message;
    };
    // Each case breaks one rule and is otherwise valid, so the message shows which check fired.
    // Numeric strings such as '1' are not converted, an array does not pass as a size map, and
    // size.kind is case-sensitive: 'Cash' is refused although 'SELL' works as a side.
    const Case cases[] = {
        {"ctx:entry('e', 'long', {})", "order requires size map"},
        {"ctx:entry('e', 'long', {size = 1})", "order requires size map"},
        {"ctx:entry('e', 'long', {size = {1, 2}})", "order requires size map"},
        {"ctx:entry('e', 'long', {size = {kind = 'contracts', value = '1'}})",
         "size.value must be positive"},
        {"ctx:entry('e', 'long', {size = {kind = 'Cash', value = 1}})",
         "size.kind must be contracts, cash, or equity_percent"},
        {"ctx:entry('e', 'long', {kind = 'limit', size = {kind = 'cash', value = 1}})",
         "limit/stop order requires price"},
        {"ctx:entry('e', 'long', {kind = 'limit', price = '1', size = {kind = 'cash', value = 1}})",
         "limit/stop order requires price"},
        {"ctx:entry('e', 'long', {kind = 'twap', size = {kind = 'cash', value = 1}})",
         "order kind must be market, limit, or stop"},
        {"ctx:entry('e', 'long', {size = {kind = 'cash', value = 1}, risk = {stop_price = 0}})",
         "entry risk.stop_price must be a positive finite price"},
        {"ctx:entry('e', 'up', {size = {kind = 'cash', value = 1}})",
         "entry direction must be long or short"},
        {"ctx:entry('a b', 'long', {size = {kind = 'cash', value = 1}})",
         "order/output id must use 1-128 ASCII letters, digits, '.', '_' or '-'"},
        {"ctx:order('o', 'hold', {size = {kind = 'cash', value = 1}})",
         "order side must be buy or sell"},
        {"ctx:exit('x', 'e', {})", "exit requires stop and/or limit"},
        {"ctx:exit('x', 'e', {limit = 1, percent = 0})", "exit percent must be in (0, 100]"},
        {"ctx:exit('x', '', {limit = 1})",
         "order/output id must use 1-128 ASCII letters, digits, '.', '_' or '-'"},
    };
    // Comparing the whole text also pins the position prefix, which points to the script line of
    // the call and not into the runtime.
    for (const Case& c : cases) EXPECT_EQ(bar_error(c.body), "strategy:2: " + c.message) << c.body;
}

TEST_F(RuntimeTest, OrderOptionsAreReadIntoTheirIntents) {
    // The two values of expire_bars differ on purpose: 2 belongs to the attached exit and 3 to the
    // entry order itself, so a mix-up would show.
    auto output = bar_output(R"(
        ctx:entry('e', 'long', {kind = 'stop', price = 101, size = {kind = 'risk_percent', value = 1},
                                exit = {stop = 99, limit_offset = 4, expire_bars = 2},
                                expire_bars = 3, oco = 'pair'})
        ctx:order('o', 'sell', {kind = 'limit', price = 110, size = {kind = 'contracts', value = 1},
                                reduce_only = true, oco = 'pair'})
        ctx:exit('x', 'e', {trail_percent = 1.5, limit = 120, expire_bars = 10})
    )");
    ASSERT_EQ(output.intents.size(), 3u);
    const auto& entry = std::get<intent::Entry>(output.intents[0]);
    EXPECT_EQ(entry.size.kind, SizeKind::RiskPercent);
    // Asserted before use, because the lines below dereference the optional bracket.
    ASSERT_TRUE(entry.bracket);
    EXPECT_EQ(entry.bracket->stop, 99.0);
    // An offset is kept as a distance and not turned into a price here, so `limit` stays empty
    // while `limit_offset` holds 4.
    EXPECT_EQ(entry.bracket->limit, std::nullopt);
    EXPECT_EQ(entry.bracket->limit_offset, 4.0);
    EXPECT_EQ(entry.bracket->expire_bars, 2u);
    EXPECT_EQ(entry.expire_bars, 3u);
    EXPECT_EQ(entry.oco, "pair");
    const auto& order = std::get<intent::Order>(output.intents[1]);
    EXPECT_TRUE(order.reduce_only);
    EXPECT_EQ(order.oco, "pair");
    const auto& exit = std::get<intent::Exit>(output.intents[2]);
    EXPECT_EQ(exit.trail_percent, 1.5);
    EXPECT_EQ(exit.limit, 120.0);
    EXPECT_EQ(exit.expire_bars, 10u);
    // Guards against a supported option being reported as a typo.
    EXPECT_TRUE(output.unknown_options.empty());
}

TEST_F(RuntimeTest, OrderOptionsRaiseTheirMessages) {
    // A valid size is shared by the entry and order cases, so they get past the size check and
    // fail on the option under test.
    const std::string size = "size = {kind = 'contracts', value = 1}";
    struct Case {
        std::string body;
        std::string message;
    };
    // Covers wrong types, bounds and combinations. A price must be finite, which rules out 1/0,
    // while an offset must also be greater than zero. expire_bars has to be a whole number and
    // makes no sense for a market order. reduce_only wants a real boolean, so 1 is refused even
    // though Lua treats it as true. The stop leg of an exit can be given in one of three ways, so
    // a pair of them is an error.
    const Case cases[] = {
        {"ctx:entry('e', 'long', {" + size + ", exit = 99})", "entry exit must be a map"},
        {"ctx:entry('e', 'long', {" + size + ", exit = {}})",
         "entry exit requires a stop or a limit leg"},
        {"ctx:entry('e', 'long', {" + size + ", exit = {stop = '99'}})",
         "entry exit.stop must be a finite price"},
        {"ctx:entry('e', 'long', {" + size + ", exit = {limit = 1/0}})",
         "entry exit.limit must be a finite price"},
        {"ctx:entry('e', 'long', {" + size + ", exit = {stop_offset = -1}})",
         "entry exit.stop_offset must be a positive finite distance"},
        {"ctx:entry('e', 'long', {" + size + ", exit = {limit_offset = 0}})",
         "entry exit.limit_offset must be a positive finite distance"},
        {"ctx:entry('e', 'long', {" + size + ", exit = {stop = 1, stop_offset = 1}})",
         "entry exit takes stop or stop_offset, not both"},
        {"ctx:entry('e', 'long', {" + size + ", exit = {limit = 1, limit_offset = 1}})",
         "entry exit takes limit or limit_offset, not both"},
        {"ctx:entry('e', 'long', {" + size + ", exit = {stop = 1, expire_bars = 0}})",
         "entry exit.expire_bars must be a whole number of bars from 1 to 1000000"},
        {"ctx:entry('e', 'long', {" + size + ", expire_bars = 2})",
         "expire_bars requires a limit or stop order"},
        {"ctx:entry('e', 'long', {kind = 'limit', price = 1, " + size + ", expire_bars = 1.5})",
         "expire_bars must be a whole number of bars from 1 to 1000000"},
        {"ctx:order('o', 'buy', {kind = 'stop', price = 1, " + size + ", expire_bars = '2'})",
         "expire_bars must be a whole number of bars from 1 to 1000000"},
        {"ctx:entry('e', 'long', {" + size + ", oco = 'a b'})",
         "oco must use 1-128 ASCII letters, digits, '.', '_' or '-'"},
        {"ctx:order('o', 'buy', {" + size + ", oco = 7})",
         "oco must use 1-128 ASCII letters, digits, '.', '_' or '-'"},
        {"ctx:order('o', 'buy', {" + size + ", reduce_only = 1})",
         "order reduce_only must be a boolean"},
        {"ctx:entry('e', 'long', {size = {kind = 'risk_percent', value = 101}})",
         "size.value of risk_percent must be at most 100"},
        {"ctx:exit('x', 'e', {stop = 1, oco = 'pair'})",
         "exit takes no oco: its legs cancel each other already"},
        {"ctx:exit('x', 'e', {trail_offset = -5})",
         "exit trail_offset must be a positive finite distance"},
        {"ctx:exit('x', 'e', {trail_percent = 100})", "exit trail_percent must be in (0, 100)"},
        {"ctx:exit('x', 'e', {trail_percent = true})", "exit trail_percent must be in (0, 100)"},
        {"ctx:exit('x', 'e', {stop = 1, trail_offset = 5})",
         "exit takes one of stop, trail_offset and trail_percent"},
        {"ctx:exit('x', 'e', {limit = 1, expire_bars = 0})",
         "expire_bars must be a whole number of bars from 1 to 1000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(bar_error(c.body), "strategy:2: " + c.message) << c.body;
}

// Unknown keys do not change what a call does; each call lists its own, nested ones by path.
TEST_F(RuntimeTest, UnknownOptionKeysAreListedPerCallInByteOrder) {
    auto output = bar_output(R"(
        ctx:entry('e', 'long', {size = {kind = 'cash', value = 1, unit = 'x'}, stop_los = 1,
                                exit = {stop = 1, stp = 2}})
        ctx:exit('x', 'e', {limit = 1, trail = 5})
        ctx:order('o', 'buy', {size = {kind = 'cash', value = 1}, reduce_only = false})
    )");
    // All three orders are still recorded, so a misspelt option does not block its call.
    ASSERT_EQ(output.intents.size(), 3u);
    std::vector<std::string> keys;
    for (const UnknownOption& option : output.unknown_options) {
        keys.push_back(option.function + " " + option.key);
    }
    // Within a call the paths are sorted by bytes, so 'exit.stp' comes before 'size.unit' and
    // 'stop_los', whatever order the Lua table yields. The order call adds nothing, because
    // reduce_only is known even when false.
    EXPECT_EQ(keys, (std::vector<std::string>{"entry exit.stp", "entry size.unit", "entry stop_los",
                                              "exit trail"}));

    // A flood of odd keys keeps a bounded list: each key once, at most 32, names cut to 128 bytes.
    auto flood = bar_output(R"(
        local options = {size = {kind = 'cash', value = 1}, [string.rep('a', 500)] = 1}
        for i = 1, 100 do options['odd' .. i] = i end
        for call = 1, 3 do ctx:order('o' .. call, 'buy', options) end
    )");
    // The options hold 101 unknown keys and are passed three times, so the list is cut at 32 while
    // all three orders go through.
    ASSERT_EQ(flood.unknown_options.size(), 32u);
    EXPECT_EQ(flood.intents.size(), 3u);
    // The key of 500 letters sorts ahead of the 'odd' names, so it is at the front, shortened to
    // its first 128 bytes.
    EXPECT_EQ(flood.unknown_options.front().key, std::string(128, 'a'));
}

TEST_F(RuntimeTest, OrdersAreRefusedInWarmupStartAndEnd) {
    const std::string refused = "orders are not allowed during warmup/start/end";
    for (const std::string call : {"ctx:entry('e', 'long', {size = {kind = 'cash', value = 1}})",
                                   "ctx:order('o', 'buy', {size = {kind = 'cash', value = 1}})",
                                   "ctx:exit('x', 'e', {limit = 1})", "ctx:close('e')",
                                   "ctx:cancel('e')", "ctx:cancel_all()"}) {
        EXPECT_EQ(bar_error(call, true), "strategy:2: " + refused) << call;
    }
    // A malformed intent reports its own error first, even in warm-up.
    EXPECT_EQ(bar_error("ctx:entry('e', 'long', {})", true), "strategy:2: order requires size map");

    // One function serves as both hooks. The order call comes last, so getting the refusal message
    // proves that the asserts passed and that plot and log are allowed in both hooks, where
    // is_warmup is true.
    auto runtime = prepare(kManifest + R"(
        local function hook(ctx)
            assert(ctx:is_warmup())
            assert(ctx:bar_index() == (ctx:time_ms() - 1700000000000) // 60000)
            ctx:plot('p', 1, {}) ctx:log('hello')
            ctx:cancel_all()
        end
        on_start, on_end = hook, hook
        function on_bar(ctx) end)");
    auto start = call_on_start(runtime, snapshot);
    ASSERT_FALSE(start);
    EXPECT_THAT(start.error().message, EndsWith(": " + refused));
    // The bar index is given explicitly for the end hook, and the script checks that its index and
    // time describe the same bar.
    auto end = call_on_end(runtime, 3, snapshot);
    ASSERT_FALSE(end);
    EXPECT_THAT(end.error().message, EndsWith(": " + refused));
}

TEST_F(RuntimeTest, AThousandIntentsPerCallAndTheCaughtOverflowKeepsThem) {
    // The script catches the error of intent 1001 itself, so the call succeeds and the first 1000
    // intents survive. Had it not been caught, the call would have failed with no output.
    auto output = bar_output(R"(
        for i = 1, 1000 do ctx:cancel('c' .. i) end
        local ok, err = pcall(function() ctx:cancel('one too many') end)
        assert(not ok)
        ctx:log(err)
    )");
    EXPECT_EQ(output.intents.size(), 1000u);
    ASSERT_EQ(output.logs.size(), 1u);
    EXPECT_THAT(output.logs[0], EndsWith(": strategy emitted more than 1000 intents on one bar"));
}

TEST_F(RuntimeTest, PlotAndLogOutput) {
    // The third plot uses 'Subplot' and a numeric colour to show that bad display options fall
    // back to defaults without an error.
    auto output = bar_output(R"(
        ctx:plot('a', nil, {})
        ctx:plot('b', 3, {color = '#fff', target = 'subplot'})
        ctx:plot('c', 1.5, {target = 'Subplot', color = 5})
        for i = 1, 201 do ctx:log('line ' .. i) end
    )");
    ASSERT_EQ(output.plots.size(), 3u);
    EXPECT_EQ(output.plots[0].value, std::nullopt);
    EXPECT_EQ(output.plots[1].value, 3.0);
    EXPECT_EQ(output.plots[1].color, "#fff");
    EXPECT_EQ(output.plots[1].target.kind, RenderTarget::Kind::Subplot);
    // A subplot always lands in this fixed pane, as the script gives no pane name.
    EXPECT_EQ(output.plots[1].target.pane_id, "strategy");
    EXPECT_EQ(output.plots[2].color, "#4FC3F7");
    // The target is matched by exact case, so 'Subplot' does not count and the plot goes to the
    // main pane.
    EXPECT_EQ(output.plots[2].target.kind, RenderTarget::Kind::Main);
    EXPECT_EQ(output.logs.size(), 200u);
    EXPECT_EQ(output.logs.back(), "line 200");

    // For a value that is neither a number nor nil the message is just the name of its type.
    EXPECT_EQ(bar_error("ctx:plot('s', 'text', {})"), "strategy:2: string");
    // Both arguments are wrong here, which shows that the id is checked before the value.
    EXPECT_EQ(bar_error("ctx:plot('bad id', 'text', {})"),
              "strategy:2: order/output id must use 1-128 ASCII letters, digits, '.', '_' or '-'");
}

TEST_F(RuntimeTest, HookFailuresBecomeRuntimeDiagnosticsAndLoseTheirOutput) {
    auto runtime = prepare(kManifest + R"(function on_bar(ctx)
        ctx:plot('p', 1, {})
        ctx:state_set('written', ctx:bar_index())
        if ctx:bar_index() == 1 then error('boom') end
        if ctx:bar_index() == 2 then assert(ctx:state_get('written', -1) == 2) end
    end)");
    ASSERT_TRUE(call_on_bar(runtime, 0, snapshot, {}, false));
    auto failed = call_on_bar(runtime, 1, snapshot, {}, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "strategy:5: boom");
    // The failed call leaves the runtime usable: the store still accepts a write and returns it
    // within the same call.
    auto next = call_on_bar(runtime, 2, snapshot, {}, false);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->plots.size(), 1u);  // nothing left over from the failed call
}

TEST_F(RuntimeTest, TopLevelErrorFailsEveryHook) {
    // `strategy` exists only while the manifest is inspected: the run's top level fails.
    auto runtime = prepare(kManifest +
                           "function on_start(ctx) end\nfunction on_bar(ctx) end\n"
                           "if strategy == nil then error('top') end\n");
    // Both hooks fail although just the top level raises, so neither can run on a script whose top
    // level did not finish.
    EXPECT_FALSE(call_on_start(runtime, snapshot));
    EXPECT_FALSE(call_on_bar(runtime, 0, snapshot, {}, false));
}

TEST_F(RuntimeTest, OnStartWithoutParameterFailsWhenCalledWithTheContext) {
    // A hook's parameter count is checked when it is called, not during preparation, so this
    // script prepares without an error.
    auto runtime = prepare(kManifest + "function on_start() end\nfunction on_bar(ctx) end\n");
    EXPECT_TRUE(runtime.has_on_start());
    EXPECT_FALSE(runtime.has_on_end());
    auto start = call_on_start(runtime, snapshot);
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().code, "strategy.runtime");
    // There is no "strategy:2: " prefix, since the call is refused before a line of the hook runs.
    EXPECT_EQ(start.error().message, "function not found: on_start(StrategyContext)");
    // A hook that the script does not define counts as a success.
    EXPECT_TRUE(call_on_end(runtime, 0, snapshot));

    // One parameter too many is refused just like one too few, though plain Lua would fill it with
    // nil.
    auto two = prepare(kManifest + "function on_end(ctx, more) end\nfunction on_bar(ctx) end\n");
    EXPECT_FALSE(call_on_end(two, 0, snapshot));
    // A vararg function fits the call and receives the context as its single argument.
    auto vararg = prepare(kManifest +
                          "function on_start(...) assert(select('#', ...) == 1) end\n"
                          "function on_bar(ctx) end\n");
    EXPECT_TRUE(call_on_start(vararg, snapshot));
}

TEST_F(RuntimeTest, EndlessLoopIsStoppedByTheOperationLimit) {
    // The wall-time guard is out of reach in the fixture, so the operation count is what ends this
    // loop, at the same point on a fast or slow machine.
    EXPECT_THAT(bar_error("while true do end"), HasSubstr("operation limit exceeded"));
}

TEST_F(RuntimeTest, WallTimeGuardStopsASlowHook) {
    // Reverses the fixture's balance: the operation limit is raised out of reach and the time
    // budget cut to 20 ms, so the clock must end the loop. Both are set before bar_error, because
    // it passes the limits on when it prepares the runtime.
    limits.max_operations = std::uint64_t{1} << 50;
    limits.callback_budget_ms = 20;
    EXPECT_THAT(bar_error("while true do end"), HasSubstr("strategy wall-time budget exceeded"));
}

TEST(RuntimePreparation, FlowCapabilityNeedsFlowData) {
    const std::string source =
        "function manifest() strategy{id='t', title='T', history=0, capabilities={'flow'}} end "
        "--flow\n"
        "function on_bar(ctx) assert(ctx:bars():buy():current() == 0) end\n";
    auto bars = make_bars({1, 2});
    // Calls the function directly instead of using the fixture's helper, which would report a
    // refusal as a test failure.
    auto refused = prepare_strategy_runtime(source, std::span<const Bar>(bars), {}, {});
    ASSERT_FALSE(refused);
    ASSERT_EQ(refused.error().size(), 1u);
    EXPECT_EQ(refused.error()[0].code, "strategy.data.flow.unavailable");
    EXPECT_EQ(refused.error()[0].phase, DiagnosticPhase::Data);
    EXPECT_EQ(refused.error()[0].message,
              "this strategy requires flow data, but the snapshot has none");

    // Without the declaration the same bars run and read zero flow.
    std::string plain = source;
    // 23 is the exact length of the searched text. If the text in the source changes, this count
    // must change with it. When the text is not found, replace throws std::out_of_range, so the
    // test cannot pass by mistake.
    plain.replace(plain.find(", capabilities={'flow'}"), 23, "");
    plain.replace(plain.find("--flow"), 6, "");
    auto runtime = prepare_strategy_runtime(plain, std::span<const Bar>(bars), {}, {});
    ASSERT_TRUE(runtime);
    EXPECT_TRUE(call_on_bar(*runtime, 0, ContextSnapshot{}, {}, false));

    // The unary plus turns each lambda into a plain function pointer; without it the three would
    // have different types and could not share one list. Each change alone must count as flow. NaN
    // and -1 are there because a simple `> 0` test would miss them both.
    for (auto change : {+[](Bar& b) { b.sell = std::nan(""); }, +[](Bar& b) { b.buy = -1; },
                        +[](Bar& b) { b.poc = 100.0; }}) {
        auto flowing = make_bars({1, 2});
        // Changes the second bar, so looking at the first bar alone would not be enough.
        change(flowing[1]);
        EXPECT_TRUE(has_flow_data(flowing));
    }
    EXPECT_FALSE(has_flow_data(bars));
}

TEST(RuntimePreparation, InspectionErrorsRefuseWithTheWholeList) {
    auto bars = make_bars({1});
    auto refused =
        prepare_strategy_runtime("function manifest() end\n", std::span<const Bar>(bars), {}, {});
    ASSERT_FALSE(refused);
    std::vector<std::string> codes;
    for (const Diagnostic& d : refused.error()) codes.push_back(d.code);
    // All problems are reported in one pass and in a fixed order, so an author need not repair
    // them one at a time. The manifest here declares nothing, which also makes the id and the
    // title missing.
    EXPECT_EQ(codes, (std::vector<std::string>{"strategy.on_bar.missing", "strategy.manifest.count",
                                               "strategy.id", "strategy.title"}));

    auto unparsable =
        prepare_strategy_runtime("function on_bar(ctx", std::span<const Bar>(bars), {}, {});
    ASSERT_FALSE(unparsable);
    // A source that does not parse cannot be inspected further, so the parse error stands alone.
    ASSERT_EQ(unparsable.error().size(), 1u);
    EXPECT_EQ(unparsable.error()[0].code, "strategy.parse");
}

TEST(RuntimePreparation, NoBarsReadsTimeZero) {
    // Without bars there is no last bar to fall back on: the time and index read as 0, the close
    // is nil and the window is empty.
    auto runtime = prepare_strategy_runtime(
        kManifest +
            "function on_bar(ctx) assert(ctx:time_ms() == 0 and ctx:bar_index() == 0 "
            "and ctx:bars():close():current() == nil and ctx:bars():close():window(5).n == 0) "
            "end\n",
        std::span<const Bar>(), {}, {});
    ASSERT_TRUE(runtime);
    // The index 3 has no bar behind it, yet the call must succeed and the script must see index 0.
    auto output = call_on_bar(*runtime, 3, ContextSnapshot{}, {}, false);
    EXPECT_TRUE(output) << output.error().message;
}

}  // namespace
}  // namespace quillmar
