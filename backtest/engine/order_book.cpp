#include "backtest/engine/order_book.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "backtest/engine/order_options.h"
#include "backtest/engine/order_sizing.h"
#include "market/price_grid.h"

namespace quillmar {
namespace {

constexpr std::string_view kPyramidingReached = "strategy pyramiding limit reached";
constexpr std::string_view kInvalidQuantity = "invalid or sub-minimum quantity/notional";
constexpr std::string_view kNoPositionForExit = "no open position for exit";
constexpr std::string_view kNoPositionToClose = "no open position to close";
constexpr std::string_view kNotWorking = "order is not working";
constexpr std::string_view kTerminalReused = "terminal order ID cannot be reused";
constexpr std::string_view kStrategyCancel = "strategy_cancel";
constexpr std::string_view kBookFull = "working order limit reached";

bool counts_toward_pyramiding(const WorkingOrder& order) {
    return !order.reduce_only && order.entry_id.has_value();
}

// Working entry orders per side that count toward pyramiding. Counted in one pass over the book
// when the first entry of a bar needs it, then kept current as the bar's intents change the
// book, so a long intent list does not rescan a large book for every entry.
class PyramidingTally {
  public:
    std::uint64_t working_entries(const BacktestState& state, Side side) {
        if (!counted_) {
            for (const auto& [id, order] : state.working_orders) {
                add(order);
            }
            counted_ = true;
        }
        return side == Side::Buy ? buys_ : sells_;
    }
    void on_insert(const WorkingOrder& order) {
        if (counted_) {
            add(order);
        }
    }
    void on_remove(const WorkingOrder& order) {
        if (counted_ && counts_toward_pyramiding(order)) {
            --(order.side == Side::Buy ? buys_ : sells_);
        }
    }
    void on_clear() { buys_ = sells_ = 0; }

  private:
    void add(const WorkingOrder& order) {
        if (counts_toward_pyramiding(order)) {
            ++(order.side == Side::Buy ? buys_ : sells_);
        }
    }

    bool counted_ = false;
    std::uint64_t buys_ = 0;
    std::uint64_t sells_ = 0;
};

// Everything an intent handler needs about the bar it runs on.
struct IntentContext {
    BacktestState& state;
    const BacktestSpec& spec;
    std::int64_t time_ms;
    std::uint64_t bar_index;
    Decimal reference_price;  // the bar's tick-rounded close
    std::uint32_t pyramiding;
    PyramidingTally tally;
};

// Book changes made by intents go through these three, which keep the tally current.
void register_in_book(IntentContext& ctx, WorkingOrder order) {
    const auto working = ctx.state.working_orders.find(order.order_id);
    if (working != ctx.state.working_orders.end()) {
        ctx.tally.on_remove(working->second);  // a working id is always replaced
    }
    const std::string id = order.order_id;
    if (register_order(ctx.state, std::move(order), ctx.time_ms, ctx.bar_index)) {
        ctx.tally.on_insert(ctx.state.working_orders.find(id)->second);
    }
}

void cancel_in_book(IntentContext& ctx, std::string_view order_id) {
    const auto working = ctx.state.working_orders.find(order_id);
    if (working != ctx.state.working_orders.end()) {
        ctx.tally.on_remove(working->second);
    }
    cancel_order(ctx.state, order_id, ctx.time_ms, ctx.bar_index);
}

void cancel_all_in_book(IntentContext& ctx) {
    cancel_all_orders(ctx.state, kStrategyCancel, ctx.time_ms, ctx.bar_index);
    ctx.tally.on_clear();
}

void reject(IntentContext& ctx, std::string_view order_id, std::string_view reason) {
    ctx.state.order_events.push_back(rejected_event(order_id, reason, ctx.time_ms, ctx.bar_index));
}

std::optional<Decimal> finite_price(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return Decimal::from_f64(*value);
}

std::optional<Decimal> rounded_price(std::optional<double> value, Decimal tick_size) {
    std::optional<Decimal> price = finite_price(value);
    if (price) {
        price = round_to_tick(*price, tick_size);
    }
    return price;
}

// The side that reduces the net position (sell when long); meaningful only when not flat.
Side closing_side(const Account& account) {
    return account.position_size.sign() > 0 ? Side::Sell : Side::Buy;
}

// What entries and orders share: sizing, price and risk stop, then registration.
struct Submission {
    const std::string& id;
    Side side;
    OrderKind kind;
    std::optional<double> price;
    OrderSize size;
    std::optional<double> risk_stop_price;
    std::string_view role;
    std::optional<std::string> entry_id;
    const std::optional<intent::Bracket>* bracket = nullptr;
    std::uint32_t expire_bars = 0;
    const std::optional<std::string>* oco = nullptr;
    bool reduce_only = false;
};

std::optional<BracketPlan> bracket_plan(const std::optional<intent::Bracket>& bracket,
                                        Decimal tick_size) {
    if (!bracket) {
        return std::nullopt;
    }
    BracketPlan plan;
    plan.stop = rounded_price(bracket->stop, tick_size);
    plan.limit = rounded_price(bracket->limit, tick_size);
    plan.stop_offset = finite_price(bracket->stop_offset);
    plan.limit_offset = finite_price(bracket->limit_offset);
    plan.expire_bars = bracket->expire_bars;
    return plan;
}

// The loss of one unit from the order's trigger price (its price, or the reference price for a
// market order) to its stop; none when the stop is missing or not on the loss side.
std::optional<Decimal> unit_risk(const WorkingOrder& order, Decimal reference_price) {
    const Decimal trigger =
        order.kind != OrderKind::Market && order.price ? *order.price : reference_price;
    std::optional<Decimal> stop = order.risk_stop_price;
    if (order.bracket && order.bracket->stop_offset) {
        return *order.bracket->stop_offset;
    }
    if (order.bracket && order.bracket->stop) {
        stop = order.bracket->stop;
    }
    if (!stop) {
        return std::nullopt;
    }
    const Decimal loss = order.side == Side::Buy ? trigger - *stop : *stop - trigger;
    return loss.sign() > 0 ? std::optional<Decimal>(loss) : std::nullopt;
}

void submit(IntentContext& ctx, const Submission& submission) {
    WorkingOrder order;
    order.order_id = submission.id;
    order.price = rounded_price(submission.price, ctx.spec.execution.tick_size);
    order.risk_stop_price = finite_price(submission.risk_stop_price);
    order.side = submission.side;
    order.kind = submission.kind;
    if (submission.bracket) {
        order.bracket = bracket_plan(*submission.bracket, ctx.spec.execution.tick_size);
        // Without a declared risk the bracket's stop is the trade's risk stop.
        if (order.bracket && !order.risk_stop_price) {
            order.risk_stop_price = order.bracket->stop;
        }
    }
    const Decimal equity = equity_at(ctx.state.account, ctx.reference_price);
    const std::optional<Decimal> quantity = sized_quantity(
        submission.size, ctx.reference_price, equity, ctx.spec.execution,
        submission.size.kind == SizeKind::RiskPercent ? unit_risk(order, ctx.reference_price)
                                                      : std::nullopt);
    if (!quantity) {
        reject(ctx, submission.id, kInvalidQuantity);
        return;
    }
    order.quantity = *quantity;
    order.role = std::string(submission.role);
    order.entry_id = submission.entry_id;
    order.active_from_bar = ctx.bar_index + 1;
    if (submission.expire_bars != 0) {
        order.last_bar = ctx.bar_index + submission.expire_bars;
    }
    if (submission.oco && *submission.oco) {
        order.oco_group = named_oco_group(**submission.oco);
    }
    order.reduce_only = submission.reduce_only;
    register_in_book(ctx, std::move(order));
}

// Same-direction exposure: the position if it points the entry's way, plus every working
// non-reduce-only entry order on the entry's side (one working under this id included).
std::uint64_t same_direction_exposure(IntentContext& ctx, Side side) {
    const int position_sign = ctx.state.account.position_size.sign();
    const std::uint64_t position = position_sign == (side == Side::Buy ? 1 : -1) ? 1 : 0;
    return position + ctx.tally.working_entries(ctx.state, side);
}

// A bracket's legs take ids of their own: an entry whose legs could not be placed under them is
// refused before it can fill unprotected.
bool bracket_ids_used(const BacktestState& state, const intent::Entry& entry) {
    const intent::Bracket& bracket = *entry.bracket;
    const bool stop = bracket.stop || bracket.stop_offset;
    const bool limit = bracket.limit || bracket.limit_offset;
    return (stop && state.terminal_ids.contains(entry.id + ".exit.stop")) ||
           (limit && state.terminal_ids.contains(entry.id + ".exit.limit"));
}

void handle(IntentContext& ctx, const intent::Entry& entry) {
    const Side side = entry.side;
    if (same_direction_exposure(ctx, side) > ctx.pyramiding) {
        reject(ctx, entry.id, kPyramidingReached);
        return;
    }
    if (entry.bracket && bracket_ids_used(ctx.state, entry)) {
        reject(ctx, entry.id, kTerminalReused);
        return;
    }
    submit(ctx, {entry.id, side, entry.order_kind, entry.price, entry.size, entry.risk_stop_price,
                 "entry", entry.id, &entry.bracket, entry.expire_bars, &entry.oco});
}

void handle(IntentContext& ctx, const intent::Order& order) {
    const Side side = order.side;
    submit(ctx, {order.id, side, order.order_kind, order.price, order.size, std::nullopt, "order",
                 std::nullopt, nullptr, order.expire_bars, &order.oco, order.reduce_only});
}

// The leg quantity: |position| × percent, to 10^-8 and truncated, never lot-rounded.
Decimal exit_quantity(const Account& account, double percent) {
    // Millionths of the position: 100 percent is 10^6.
    const Decimal millionths = Decimal::from_units(round_half_away_saturating(percent * 10000.0));
    return Decimal::mul_div(account.position_size.abs(), millionths, Decimal::from_units(1000000));
}

void register_exit_leg(IntentContext& ctx, const intent::Exit& exit, WorkingOrder leg) {
    leg.entry_id = exit.entry_id;
    leg.active_from_bar = ctx.bar_index + 1;
    if (exit.expire_bars != 0) {
        leg.last_bar = ctx.bar_index + exit.expire_bars;
    }
    leg.side = closing_side(ctx.state.account);
    register_in_book(ctx, std::move(leg));
}

// The trailing stop of `exit`, starting from the bar's close.
std::optional<TrailingStop> trailing_stop(const intent::Exit& exit, Decimal close) {
    TrailingStop trail;
    trail.best = close;
    if (exit.trail_percent) {
        trail.percent_millionths = round_half_away_saturating(*exit.trail_percent * 10000.0);
    } else if (const std::optional<Decimal> offset = finite_price(exit.trail_offset)) {
        trail.offset = *offset;
    } else {
        return std::nullopt;
    }
    return trail;
}

void handle(IntentContext& ctx, const intent::Exit& exit) {
    if (ctx.state.account.position_size.is_zero()) {
        reject(ctx, exit.id, kNoPositionForExit);
        return;
    }
    const Decimal quantity = exit_quantity(ctx.state.account, exit.percent);
    const Decimal tick = ctx.spec.execution.tick_size;
    const Side side = closing_side(ctx.state.account);
    std::optional<Decimal> stop = rounded_price(exit.stop, tick);
    const std::optional<TrailingStop> trail = trailing_stop(exit, ctx.reference_price);
    if (trail) {
        stop = trailing_level(*trail, side, tick);
    }
    if (stop) {
        WorkingOrder leg = exit_leg(exit.id, ".stop", OrderKind::Stop, *stop, quantity);
        leg.trail = trail;
        register_exit_leg(ctx, exit, std::move(leg));
    }
    if (const std::optional<Decimal> limit = rounded_price(exit.limit, tick)) {
        register_exit_leg(ctx, exit,
                          exit_leg(exit.id, ".limit", OrderKind::Limit, *limit, quantity));
    }
}

void handle(IntentContext& ctx, const intent::Close& close) {
    const Account& account = ctx.state.account;
    if (account.position_size.is_zero()) {
        reject(ctx, close.id, kNoPositionToClose);
        return;
    }
    WorkingOrder order;
    order.order_id = "close." + close.id;
    order.quantity = account.position_size.abs();
    order.role = "strategy_close";
    order.entry_id = close.id;
    order.active_from_bar = ctx.bar_index + 1;
    order.side = closing_side(account);
    order.reduce_only = true;
    order.kind = OrderKind::Market;
    register_in_book(ctx, std::move(order));
}

void handle(IntentContext& ctx, const intent::Cancel& cancel) {
    cancel_in_book(ctx, cancel.id);
}

void handle(IntentContext& ctx, const intent::CancelAll&) {
    cancel_all_in_book(ctx);
}

void remove_canceled(BacktestState& state,
                     std::map<std::string, WorkingOrder, std::less<>>::iterator working,
                     std::string_view reason, std::int64_t time_ms, std::uint64_t bar_index) {
    state.order_events.push_back(
        order_event(working->second, OrderStatus::Canceled, reason, time_ms, bar_index));
    state.terminal_ids.insert(working->first);
    state.working_orders.erase(working);
    ++state.book_revision;
}

}  // namespace

void apply_intents(BacktestState& state, const BacktestSpec& spec,
                   std::span<const OrderIntent> intents, const Bar& bar, std::uint64_t bar_index,
                   std::uint32_t pyramiding) {
    if (intents.empty()) return;  // most bars: the close's tick need not be rounded
    IntentContext ctx{state,
                      spec,
                      bar.time_ms,
                      bar_index,
                      rounded_bar_price(bar.close, spec.execution.tick_size),
                      pyramiding,
                      {}};
    for (const OrderIntent& intent : intents) {
        std::visit([&ctx](const auto& record) { handle(ctx, record); }, intent);
    }
}

bool register_order(BacktestState& state, WorkingOrder order, std::int64_t time_ms,
                    std::uint64_t bar_index) {
    if (state.terminal_ids.contains(order.order_id)) {
        state.order_events.push_back(
            rejected_event(order.order_id, kTerminalReused, time_ms, bar_index));
        return false;
    }
    const auto working = state.working_orders.find(order.order_id);
    if (working == state.working_orders.end() && state.working_orders.size() >= kMaxWorkingOrders) {
        state.order_events.push_back(rejected_event(order.order_id, kBookFull, time_ms, bar_index));
        return false;
    }
    const OrderStatus status =
        working == state.working_orders.end() ? OrderStatus::Accepted : OrderStatus::Modified;
    state.order_events.push_back(order_event(order, status, "", time_ms, bar_index));
    if (working == state.working_orders.end()) {
        std::string id = order.order_id;
        state.working_orders.emplace(std::move(id), std::move(order));
    } else {
        working->second = std::move(order);
    }
    ++state.book_revision;
    return true;
}

void cancel_order(BacktestState& state, std::string_view order_id, std::int64_t time_ms,
                  std::uint64_t bar_index) {
    const auto working = state.working_orders.find(order_id);
    if (working == state.working_orders.end()) {
        state.order_events.push_back(rejected_event(order_id, kNotWorking, time_ms, bar_index));
        return;
    }
    remove_canceled(state, working, kStrategyCancel, time_ms, bar_index);
}

void cancel_all_orders(BacktestState& state, std::string_view reason, std::int64_t time_ms,
                       std::uint64_t bar_index) {
    while (!state.working_orders.empty()) {
        remove_canceled(state, state.working_orders.begin(), reason, time_ms, bar_index);
    }
}

}  // namespace quillmar
