#include "backtest/engine/run_backtest.h"

#include <algorithm>
#include <future>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backtest/engine/backtest_state.h"
#include "backtest/engine/bars_in_range.h"
#include "backtest/engine/end_of_run.h"
#include "backtest/engine/equity_curve.h"
#include "backtest/engine/fill_model.h"
#include "backtest/engine/fingerprint.h"
#include "backtest/engine/order_book.h"
#include "backtest/engine/order_options.h"
#include "backtest/engine/strategy_view.h"
#include "backtest/metrics/metrics.h"
#include "backtest/report/render_model.h"
#include "common/saturating.h"
#include "market/price_grid.h"
#include "scripts/lua_host/limits.h"
#include "scripts/strategy/diagnostics.h"
#include "scripts/strategy/inspection.h"
#include "scripts/strategy/parameters.h"
#include "scripts/strategy/prepared_strategy.h"
#include "scripts/strategy/strategy_runtime.h"

namespace quillmar {

namespace {

AccountMark account_mark(const Account& account) {
    return AccountMark{account.cash, account.position_size, account.average_price};
}

EngineWarning strategy_warning(std::optional<std::uint64_t> bar_index,
                               const Diagnostic& diagnostic) {
    return EngineWarning{bar_index, diagnostic.code, diagnostic.message};
}

// An amount this large is saturated or is one product away from it, so it is warned about alike.
constexpr const char* kSaturatedMessage =
    "an amount of money reached about 1.7e22, where exact arithmetic saturates: the figures of "
    "this run are bounds, not results";

constexpr std::size_t kMaxUnknownOptionWarnings = 32;

// The run's fingerprint, digested on a thread of its own while the bars are walked (it is read
// only when the report is made), or, where no thread can be started, when it is asked for.
using PendingIdentity = std::future<std::expected<RunIdentity, std::string>>;

PendingIdentity digest_identity(std::string spec_json, std::string_view source,
                                const BarSnapshot& snapshot, FingerprintRange range) {
    auto digest = [spec_json = std::move(spec_json), source, &snapshot, range] {
        return fingerprint_run(spec_json, source, snapshot, range);
    };
    try {
        return std::async(std::launch::async, digest);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(digest));
    }
}

// Everything preparation yields; the run cannot start without all of it.
struct PreparedRun {
    PendingIdentity identity;
    std::uint64_t history = 0;     // warm-up length
    std::uint32_t pyramiding = 0;  // same-direction exposure limit
    BarsInRange bars;
    StrategyRuntime runtime;
};

std::expected<PreparedRun, std::string> prepare_run(const BacktestSpec& spec,
                                                    const PreparedStrategy& strategy,
                                                    const BarSnapshot& snapshot,
                                                    const RunObservers& observers) {
    const std::string& source = strategy.source();
    if (auto valid = validate_backtest(spec, source, snapshot); !valid) {
        return std::unexpected(valid.error());
    }
    BarsInRange bars(snapshot, spec.start_ms, spec.end_ms, spec.warmup_bars);
    // The warm-up bars decide the strategy's state, so their data enters the digest too.
    const std::int64_t digest_from =
        bars.warmup() == 0 ? spec.start_ms : bars.with_warmup().front().time_ms;
    PendingIdentity identity =
        digest_identity(backtest_spec_json(spec), source, snapshot,
                        FingerprintRange{spec.timeframe_ms, digest_from, spec.end_ms});

    // The strategy was inspected once, when it was prepared; the run reads that inspection.
    if (!strategy.runnable())
        return std::unexpected(join_messages(strategy.inspection().diagnostics));
    const StrategyManifest& manifest = strategy.manifest();
    if (auto rejected = strategy.check_params(spec.params); !rejected.empty()) {
        return std::unexpected(join_messages(rejected));
    }
    if (manifest.id != spec.script.id) {
        return std::unexpected("strategy manifest id '" + manifest.id +
                               "' does not match spec script id '" + spec.script.id + "'");
    }
    ParamMaps params = resolved_param_maps(spec.params);
    if (bars.bars().empty()) return std::unexpected(std::string("backtest range contains no bars"));

    auto runtime = prepare_strategy_runtime(strategy, bars.with_warmup(), params);
    if (!runtime) return std::unexpected(join_messages(runtime.error()));
    set_run_timeframe(*runtime, spec.timeframe_ms);
    route_script_print(*runtime, observers.print);
    check_order_prices(*runtime, observers.order_prices);
    return PreparedRun{std::move(identity), manifest.history, manifest.pyramiding, std::move(bars),
                       std::move(*runtime)};
}

void warn_about_data(std::vector<EngineWarning>& warnings, std::span<const Bar> bars,
                     std::uint64_t warmup, std::uint64_t history, std::uint64_t timeframe_ms) {
    if (warmup + bars.size() < history) {
        warnings.push_back({std::nullopt, "warmup.insufficient",
                            "strategy requests " + std::to_string(history) +
                                " warmup bars, but only " + std::to_string(warmup + bars.size()) +
                                " are available"});
    }
    for (std::size_t i = 1; i < bars.size(); ++i) {
        const std::int64_t gap = saturating_sub(bars[i].time_ms, bars[i - 1].time_ms);
        if (gap > 0 && static_cast<std::uint64_t>(gap) > timeframe_ms) {
            warnings.push_back({i, "data.gap",
                                "bar gap " + std::to_string(gap) + " ms exceeds timeframe " +
                                    std::to_string(timeframe_ms) + " ms"});
        }
    }
}

// One run after preparation: the bar loop and the end of the test, in the engine's fixed order.
class BacktestRun {
  public:
    BacktestRun(const BacktestSpec& spec, const SnapshotTimeZone& time_zone, PreparedRun& prepared,
                const RunObservers& observers)
        : spec_(spec),
          observers_(observers),
          prepared_(prepared),
          bars_(prepared.bars.bars()),
          seen_(prepared.bars.with_warmup()),
          warmup_(prepared.bars.warmup()),
          time_zone_(time_zone),
          state_(make_backtest_state(spec.initial_capital)),
          curve_(spec.initial_capital, bars_.size()),
          plots_(bars_.size()) {}

    std::expected<BacktestReport, std::string> run(const std::atomic<bool>& cancel,
                                                   std::atomic<std::uint64_t>& processed) {
        warn_about_data(state_.warnings, bars_, warmup_, prepared_.history, spec_.timeframe_ms);
        if (start_strategy() && walk_warmup(cancel)) {
            walk_bars(cancel, processed);
            end_test();
        }
        auto identity = prepared_.identity.get();
        if (!identity) return std::unexpected(std::move(identity.error()));
        return report(std::move(*identity));
    }

  private:
    bool start_strategy() {
        const ContextSnapshot view =
            context_snapshot(state_, bar_price(seen_.front().close), open_orders_);
        auto started = call_on_start(prepared_.runtime, view);
        if (started) {
            pass_logs(*started, 0);
            return true;
        }
        state_.warnings.push_back(strategy_warning(std::nullopt, started.error()));
        status_ = RunStatus::Failed;
        return false;
    }

    // The bars before the range: the strategy sees them in warm-up, and nothing can trade (no
    // order can be placed), so nothing fills, no equity is marked and no plot is kept. False when
    // the run ended on one of them.
    bool walk_warmup(const std::atomic<bool>& cancel) {
        for (std::uint64_t i = 0; i < warmup_; ++i) {
            if (cancel.load(std::memory_order_relaxed)) {
                state_.warnings.push_back({0, "user_canceled", "backtest canceled by user"});
                status_ = RunStatus::Canceled;
                return false;
            }
            const ContextSnapshot view =
                context_snapshot(state_, bar_price(seen_[i].close), open_orders_);
            auto output = call_on_bar(prepared_.runtime, i, view, {}, true);
            if (!output) {
                state_.warnings.push_back(strategy_warning(std::nullopt, output.error()));
                status_ = RunStatus::Failed;
                return false;
            }
            if (observers_.log) {
                for (const std::string& line : output->logs) {
                    observers_.log(StrategyLogLine{i, seen_[i].time_ms, line, true});
                }
            }
        }
        return true;
    }

    void walk_bars(const std::atomic<bool>& cancel, std::atomic<std::uint64_t>& processed) {
        for (std::uint64_t i = 0; i < bars_.size(); ++i) {
            if (cancel.load(std::memory_order_relaxed)) {
                state_.warnings.push_back(cancel_warning(i));
                status_ = RunStatus::Canceled;
                return;
            }
            if (!process_bar_at(i)) {
                status_ = RunStatus::Failed;
                processed_bars_ = i + 1;
                return;
            }
            processed_bars_ = i + 1;
            processed.store(processed_bars_, std::memory_order_relaxed);
        }
    }

    EngineWarning cancel_warning(std::uint64_t bar_index) const {
        const std::atomic<bool>* timed_out = observers_.time_limit_reached;
        if (timed_out != nullptr && timed_out->load())
            return {bar_index, "time_limit_reached", "backtest canceled at its time limit"};
        return {bar_index, "user_canceled", "backtest canceled by user"};
    }

    // Fills, mark, strategy, intents: false when the strategy failed on this bar.
    bool process_bar_at(std::uint64_t i) {
        const Bar& bar = bars_[i];
        const std::vector<FillRecord> fills = process_bar(state_, spec_, bar, i);
        age_orders(state_, spec_, bar, i);
        curve_.mark(bar.time_ms, bar.close, account_mark(state_.account));
        warn_once_exhausted(i);
        note_saturation(i, fills);

        const ContextSnapshot view = context_snapshot(state_, bar_price(bar.close), open_orders_);
        const std::vector<FillView> fill_list = fill_views(fills);
        // A bar of the range is still in warm-up while fewer than `history` bars have been seen.
        const std::uint64_t seen_index = warmup_ + i;
        const bool warmup = seen_index + 1 < prepared_.history;
        auto output = call_on_bar(prepared_.runtime, seen_index, view, fill_list, warmup);
        if (!output) {
            state_.warnings.push_back(strategy_warning(i, output.error()));
            return false;
        }
        plots_.record(i, output->plots);
        pass_logs(*output, i);
        warn_unknown_options(*output, i);
        apply_intents(state_, spec_, output->intents, bar, i, prepared_.pyramiding);
        if (state_.order_events.size() > kMaxOrderEvents) {
            state_.warnings.push_back(
                {i, "strategy.runtime", "strategy order event limit exceeded"});
            return false;
        }
        return true;
    }

    void end_test() {
        if (processed_bars_ == 0) return;
        const std::uint64_t last = processed_bars_ - 1;
        const Bar& last_bar = bars_[last];
        const ContextSnapshot view =
            context_snapshot(state_, bar_price(last_bar.close), open_orders_);
        auto ended = call_on_end(prepared_.runtime, warmup_ + last, view);
        if (!ended) {
            state_.warnings.push_back(strategy_warning(last, ended.error()));
            status_ = RunStatus::Failed;
            return;
        }
        pass_logs(*ended, last);
        const bool ran_to_the_end =
            status_ == RunStatus::Completed && processed_bars_ == bars_.size();
        if (ran_to_the_end && spec_.end_position == EndPosition::LiquidateAtClose) {
            const std::size_t earlier_fills = state_.fills.size();
            liquidate_at_close(state_, spec_, last_bar, last);
            curve_.remark_last(last_bar.close, account_mark(state_.account));
            note_saturation(last, std::span(state_.fills).subspan(earlier_fills));
        }
    }

    // With a leverage limit, an account whose equity has reached zero takes no new entries
    // ("equity exhausted"); the first bar it happens on is told once.
    void warn_once_exhausted(std::uint64_t i) {
        if (!spec_.max_leverage || warned_exhausted_ || curve_.points().empty() ||
            curve_.points().back().equity.sign() > 0) {
            return;
        }
        warned_exhausted_ = true;
        state_.warnings.push_back(
            {i, "account.equity_exhausted",
             "equity is at or below zero; new entries are refused (\"equity exhausted\")"});
    }

    // Money saturates rather than wrap; the first bar where it did is warned about once, since
    // every figure from there on is bounded rather than true.
    void note_saturation(std::uint64_t bar_index, std::span<const FillRecord> fills) {
        if (saturation_warned_) return;
        const EquityPoint& point = curve_.points().back();
        bool saturated = account_saturated(state_.account) || saturated_amount(point.equity) ||
                         saturated_amount(point.drawdown);
        for (const FillRecord& fill : fills) {
            saturated = saturated || saturated_amount(fill.price) ||
                        saturated_amount(fill.quantity) || saturated_amount(fill.fee) ||
                        saturated_amount(fill.slippage_cost);
        }
        if (!saturated) return;
        saturation_warned_ = true;
        state_.warnings.push_back({bar_index, "arithmetic.saturated", kSaturatedMessage});
    }

    void warn_unknown_options(const CallbackOutput& output, std::uint64_t bar_index) {
        if (!observers_.warn_unknown_options) return;
        for (const UnknownOption& option : output.unknown_options) {
            // A handful of warnings tells the author; a flood of odd keys does not grow the report.
            if (unknown_options_.size() >= kMaxUnknownOptionWarnings) return;
            if (!unknown_options_.emplace(option.function, option.key).second) continue;
            state_.warnings.push_back({bar_index, "strategy.unknown_option",
                                       "ctx:" + option.function + " does not know the option '" +
                                           option.key + "'; it is ignored"});
        }
    }

    void pass_logs(const CallbackOutput& output, std::uint64_t bar_index) {
        if (!observers_.log) return;
        for (const std::string& line : output.logs) {
            observers_.log(StrategyLogLine{bar_index, bars_[bar_index].time_ms, line});
        }
    }

    BacktestReport report(RunIdentity identity) {
        const Decimal mark =
            processed_bars_ == 0 ? Decimal() : bar_price(bars_[processed_bars_ - 1].close);
        std::optional<OpenPosition> open_position = summarize_open_position(state_.account, mark);

        MetricsInput input;
        input.initial_capital = spec_.initial_capital;
        input.risk_free_rate_percent = spec_.report.risk_free_rate_percent;
        input.annualization_days = spec_.report.annualization_days;
        input.bars_in_range = bars_;
        input.time_zone = time_zone_;
        input.equity = curve_.points();
        input.trades = state_.account.trades;
        input.bars_in_market = curve_.bars_in_market();
        input.processed_bars = processed_bars_;
        input.total_fees = state_.account.total_fees;
        input.total_slippage_cost = state_.account.total_slippage_cost;
        input.unrealized_pnl = open_position ? open_position->unrealized_pnl : Decimal();
        MetricsResult metrics = compute_metrics(input);

        BacktestReport report;
        report.render = build_render_model(plots_, state_.fills, identity.revision_sequence);
        report.run_id = std::move(identity.run_id);
        report.fingerprint = std::move(identity.fingerprint);
        report.status = status_;
        report.metrics = std::move(metrics.metrics);
        report.orders = std::move(state_.order_events);
        report.fills = std::move(state_.fills);
        report.trades = std::move(state_.account.trades);
        report.equity = curve_.take_points();
        report.benchmark = std::move(metrics.benchmark);
        report.monthly_returns = std::move(metrics.monthly_returns);
        report.drawdown_episodes = std::move(metrics.drawdown_episodes);
        report.open_position = std::move(open_position);
        report.warnings = std::move(state_.warnings);
        report.processed_bars = processed_bars_;
        return report;
    }

    const BacktestSpec& spec_;
    const RunObservers& observers_;
    PreparedRun& prepared_;
    std::span<const Bar> bars_;  // of the range
    std::span<const Bar> seen_;  // the warm-up bars, then those of the range
    std::uint64_t warmup_ = 0;
    bool warned_exhausted_ = false;
    SnapshotTimeZone time_zone_;
    BacktestState state_;
    OpenOrderViews open_orders_;
    EquityCurve curve_;
    PlotSeriesRecorder plots_;
    std::set<std::pair<std::string, std::string>> unknown_options_;  // already warned
    RunStatus status_ = RunStatus::Completed;
    std::uint64_t processed_bars_ = 0;
    bool saturation_warned_ = false;
};

}  // namespace

std::expected<BacktestReport, std::string> run_backtest(const BacktestSpec& spec,
                                                        const PreparedStrategy& strategy,
                                                        const BarSnapshot& snapshot,
                                                        const std::atomic<bool>& cancel,
                                                        std::atomic<std::uint64_t>& processed,
                                                        const RunObservers& observers) {
    auto prepared = prepare_run(spec, strategy, snapshot, observers);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    BacktestRun run(spec, snapshot.time_zone, *prepared, observers);
    return run.run(cancel, processed);
}

std::expected<BacktestReport, std::string> run_backtest(const BacktestSpec& spec,
                                                        std::string_view source,
                                                        const BarSnapshot& snapshot,
                                                        const std::atomic<bool>& cancel,
                                                        std::atomic<std::uint64_t>& processed,
                                                        const RunObservers& observers) {
    const PreparedStrategy strategy =
        prepare_strategy(std::string(source), ScriptLimits{}, ScriptPrint::Silent);
    return run_backtest(spec, strategy, snapshot, cancel, processed, observers);
}

}  // namespace quillmar
