// The script host under hostile input: a strategy made from the fuzzer's bytes is checked and, when
// its inspection is clean, back-tested twice over a few synthetic bars with the limits as they
// ship. A finding is a crash, a sanitizer report, a run that is not stopped within its budget, or
// two runs of the same input that differ.
//
// Inputs that start with a printable byte are Lua source as they are (the examples and the
// hostile strategies of the tests seed the corpus); the others drive a small generator that
// writes strategies from the context and order API, so most inputs reach the hooks.
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backtest/engine/run_backtest.h"
#include "backtest/report/report_json.h"
#include "backtest/settings/backtest_spec.h"
#include "common/json/json_writer.h"
#include "market/synthetic_bars.h"
#include "scripts/lua_host/limits.h"
#include "scripts/strategy/inspection.h"

namespace {

using namespace quillmar;

// Reads choices from the input; past its end every choice is the first option.
class Choices {
  public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Each choice spends one byte, taken modulo the number of options: byte 27 with 24 options
    // gives 3. Zero options give 0 without spending a byte, which also keeps the modulo from
    // dividing by zero. An exhausted input keeps returning 0, so a generator built on this always
    // ends with complete text.
    std::size_t pick(std::size_t options) {
        if (at_ >= size_ || options == 0) return 0;
        return data_[at_++] % options;
    }
    bool more() const { return at_ < size_; }
    // N comes from the array, so a table can grow or shrink without touching its callers. Doing so
    // changes what existing inputs generate, because the modulo changes.
    template <std::size_t N>
    const char* one_of(const char* const (&texts)[N]) {
        return texts[pick(N)];
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The entries of these tables are pasted into the Lua source as they are, which is why the strings
// carry their own quotes. Entry 0 is what an exhausted input picks.
const char* const kIds[] = {"\"a\"", "\"b\"", "\"long\"", "\"x.1\"", "\"a b\"", "\"\""};
const char* const kDirections[] = {"\"long\"", "\"short\"", "\"LONG\"", "\"up\""};
const char* const kSides[] = {"\"buy\"", "\"sell\"", "\"Sell\"", "\"hold\""};
const char* const kKinds[] = {"\"market\"", "\"limit\"", "\"stop\"", "\"iceberg\""};
const char* const kSizeKinds[] = {"\"contracts\"", "\"cash\"", "\"equity_percent\"", "\"lots\""};
// These are Lua expressions, not values: 0/0 and 1/0 become not-a-number and infinity when the
// script runs, and the two ctx calls need a ctx in scope.
const char* const kNumbers[] = {"1",
                                "0.5",
                                "100",
                                "99999.5",
                                "0",
                                "-1",
                                "1e300",
                                "0/0",
                                "1/0",
                                "ctx:bars():close():current()",
                                "ctx:equity()",
                                "3.25"};
const char* const kSeries[] = {"open", "high", "low",   "close",       "volume",
                               "buy",  "sell", "delta", "trade_count", "poc"};
const char* const kCounts[] = {"0", "1", "2", "5", "50", "1000", "100001", "-3"};

std::string number(Choices& c) {
    return c.one_of(kNumbers);
}

// Size is always written, the other keys depend on the input. Once the input is exhausted the two
// pick(2) tests fail and the pick(3) test holds, giving {size = {kind = "contracts", value = 1},
// risk = {stop_price = 1}}.
std::string options(Choices& c) {
    std::string out =
        "{size = {kind = " + std::string(c.one_of(kSizeKinds)) + ", value = " + number(c) + "}";
    if (c.pick(2)) out += ", kind = " + std::string(c.one_of(kKinds));
    if (c.pick(2)) out += ", price = " + number(c);
    if (c.pick(3) == 0) out += ", risk = {stop_price = " + number(c) + "}";
    return out + "}";
}

// Declared ahead because block and statement call each other.
std::string statement(Choices& c, int depth);

// Asks for one to four statements but stops early when the input runs out, so a block may be
// empty, which Lua accepts. This stop and the depth limit in statement bound the recursion.
std::string block(Choices& c, int depth) {
    std::string out;
    const std::size_t count = 1 + c.pick(4);
    for (std::size_t i = 0; i < count && c.more(); ++i) out += statement(c, depth) + "\n";
    return out;
}

// The series is drawn before the kind of statement, even for kinds that do not use it, so a
// statement takes at least two choices. Bytes 3 and 0 give "local v =
// ctx:bars():close():current()".
std::string statement(Choices& c, int depth) {
    const std::string series = "ctx:bars():" + std::string(c.one_of(kSeries)) + "()";
    // Cases 18 to 21 hold a nested block. From depth 3 on only the first 18 cases can be picked,
    // and none of them nests, so the nesting ends there whatever the input says.
    switch (c.pick(depth < 3 ? 24 : 18)) {
        case 0:
            return "local v = " + series + ":current()";
        case 1:
            return "local v = " + series + ":prev(" + c.one_of(kCounts) + ")";
        case 2:
            return "local w = " + series + ":window(" + c.one_of(kCounts) + ")";
        case 3:
            return "local s = ctx:sma(" + series + ", " + c.one_of(kCounts) + ")";
        case 4:
            return "if ctx:cross_over(ctx:ema(" + series + ", 3), " + series + ") then ctx:close(" +
                   c.one_of(kIds) + ") end";
        case 5:
            return "ctx:entry(" + std::string(c.one_of(kIds)) + ", " + c.one_of(kDirections) +
                   ", " + options(c) + ")";
        case 6:
            return "ctx:order(" + std::string(c.one_of(kIds)) + ", " + c.one_of(kSides) + ", " +
                   options(c) + ")";
        case 7:
            return "ctx:exit(" + std::string(c.one_of(kIds)) + ", " + c.one_of(kIds) +
                   ", {stop = " + number(c) + ", limit = " + number(c) +
                   ", percent = " + number(c) + "})";
        case 8:
            return "ctx:cancel(" + std::string(c.one_of(kIds)) + ")";
        case 9:
            return "ctx:cancel_all()";
        case 10:
            return "ctx:state_set(" + std::string(c.one_of(kIds)) + ", {" + number(c) + "})";
        case 11:
            return "local t = ctx:state_get(" + std::string(c.one_of(kIds)) + ", nil)";
        case 12:
            return "ctx:plot(" + std::string(c.one_of(kIds)) + ", " + number(c) + ", {})";
        case 13:
            return "ctx:log(tostring(ctx:position_size()) .. tostring(#ctx:open_orders()))";
        case 14:
            return "local f = ctx:fills() local n = ctx:param(\"n\")";
        case 15:
            return "local t = string.rep(\"ab\", " + std::string(c.one_of(kCounts)) + ")";
        case 16:
            return "local t = {} for i = 1, " + std::string(c.one_of(kCounts)) +
                   " do t[#t + 1] = i end table.sort(t, function(a, b) return a > b end)";
        // The return sits inside an if of its own because Lua allows return only as the last
        // statement of a block, and more statements may follow this one.
        case 17:
            return "if ctx:is_warmup() then return end";
        case 18:
            return "for i = 1, " + std::string(c.one_of(kCounts)) + " do\n" + block(c, depth + 1) +
                   "end";
        case 19:
            return "pcall(function()\n" + block(c, depth + 1) + "end)";
        case 20:
            return "coroutine.wrap(function()\n" + block(c, depth + 1) + "end)()";
        // One residue in four writes "while true", a loop that may not end by itself and then has
        // to be ended by the script limits.
        case 21:
            return "while " + std::string(c.pick(4) ? "false" : "true") + " do\n" +
                   block(c, depth + 1) + "end";
        // The text holds no y, so the search cannot succeed and has to try its starting positions
        // in turn, with the work done inside a single library call.
        case 22:
            return "local ok = (\"x\"):rep(" + std::string(c.one_of(kCounts)) +
                   "):find(\"(x*)*y\")";
        default:
            return "error(" + std::string(c.one_of(kIds)) + ")";
    }
}

// Writes the manifest first, then at times one statement outside the functions, then the hooks.
// on_bar is always written; on_start and on_end depend on the input. An exhausted input still
// gives a complete source with an empty on_bar.
std::string generated_strategy(Choices& c) {
    std::string source =
        "function manifest()\n  strategy{id = \"fuzz\", title = \"Fuzz\", history = " +
        std::string(c.one_of(kCounts)) + ", pyramiding = " + c.one_of(kCounts) +
        ", capabilities = {\"bars\"" + (c.pick(2) ? ", \"flow\"" : "") + "}}\n";
    // Case 14 of statement reads the parameter "n", so leaving the input out makes that read ask
    // for a name the manifest did not declare.
    if (c.pick(2)) source += "  input_int(\"n\", 3, 1, 10, {})\n";
    source += "end\n";
    // This statement runs outside the hooks, where ctx is a global name and not a parameter. Depth
    // 2 lets it hold one nested block and no deeper one.
    if (c.pick(3) == 0) source += statement(c, 2) + "\n";
    if (c.pick(2)) source += "function on_start(ctx)\n" + block(c, 1) + "end\n";
    source += "function on_bar(ctx)\n" + block(c, 0) + "end\n";
    if (c.pick(2)) source += "function on_end(ctx)\n" + block(c, 1) + "end\n";
    return source;
}

// Counts the processor time of the calling thread, so time spent waiting on a busy machine does
// not use up a budget. Only the difference of two readings means anything.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Turns a report into text so that two runs can be compared byte for byte.
std::string report_text(const BacktestReport& report) {
    json::Writer out;
    write_report(out, report);
    return out.text();
}

constexpr std::size_t kBars = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string source;
    // Bytes of 0x80 and above also count as source. A text that starts with a tab or a line break
    // goes to the generator, and so does an empty input.
    if (size > 0 && data[0] >= 0x20) {
        source.assign(reinterpret_cast<const char*>(data), size);
    } else {
        // The first byte only selected the generator and is dropped. The size tests keep an empty
        // input from moving the pointer past its end and from wrapping size - 1 to a huge length.
        Choices choices(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
        source = generated_strategy(choices);
    }

    const ScriptLimits limits;
    const double inspection_started = thread_cpu_seconds();
    const StrategyInspection inspection = inspect_strategy(source, limits, ScriptPrint::Silent);
    // Inspection has no wall-time guard: the operation limit alone must end it.
    if (thread_cpu_seconds() - inspection_started > 5.0) std::abort();
    // A refused strategy is an ordinary result, so the input ends here without a run.
    if (has_error(inspection.diagnostics)) return 0;

    // Built on the first input that gets this far and shared by the later ones, which is sound
    // because it is const.
    static const BarSnapshot snapshot = generate_synthetic_bars(kBars);
    const BacktestSpec spec = cli_backtest_spec(inspection.manifest.id, inspection.manifest.title,
                                                inspection.source_hash, snapshot);
    const std::atomic<bool> never_canceled{false};
    std::string first;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::atomic<std::uint64_t> processed{0};
        const double started = thread_cpu_seconds();
        auto report = run_backtest(spec, source, snapshot, never_canceled, processed);
        // Each hook call (on_start, a call per bar, on_end) has its budget plus 100 ms, and the
        // run's own inspections the operation limit.
        const double budget = (kBars + 2) * (limits.callback_budget_ms + 100) / 1000.0 + 10.0;
        // Six bars make eight hook calls. With a callback budget of 50 ms, for example, the bound
        // would be 8 * 150 / 1000 + 10 = 11.2 seconds of this thread's processor time.
        if (thread_cpu_seconds() - started > budget) std::abort();
        // A failed run is turned into text as well, so two runs must also agree on their error
        // message.
        const std::string text = report ? report_text(*report) : "error: " + report.error();
        // Whether the wall-time guard stops a call depends on the machine, not on the input.
        if (text.find("strategy wall-time budget exceeded") != std::string::npos) return 0;
        if (attempt == 0) {
            first = text;
        } else if (text != first) {
            // Written before the abort, which by itself would not tell a difference between runs
            // from the other findings.
            std::fputs("two runs of the same strategy differ\n", stderr);
            std::abort();
        }
    }
    return 0;
}
