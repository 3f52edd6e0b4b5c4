#include "backtest/report/report_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "backtest/report/report_names.h"
#include "common/os_error.h"

namespace quillmar {
namespace {

using Json = nlohmann::json;

// Nesting allowed inside one record; the deepest the writer produces is a table's row (3).
constexpr std::size_t kMaxRecordDepth = 8;
constexpr std::size_t kReadBufferBytes = 1 << 20;

// The document's bytes, from memory or streamed from a file through one buffer, with the line
// and column of the next byte for messages.
class ByteSource {
  public:
    ByteSource(std::string_view text, std::size_t max_token_bytes)
        : data_(text.data()), size_(text.size()), max_token_bytes_(max_token_bytes) {}
    ByteSource(std::FILE* file, std::size_t max_token_bytes)
        : file_(file), buffer_(kReadBufferBytes), max_token_bytes_(max_token_bytes) {}

    bool at_end() {
        if (too_long_) return true;  // the parser then stops as at the end of the input
        if (pos_ < size_) return false;
        if (file_ == nullptr) return true;
        size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        data_ = buffer_.data();
        pos_ = 0;
        if (size_ == 0 && std::ferror(file_)) read_error_ = errno != 0 ? errno : EIO;
        if (size_ == 0) file_ = nullptr;
        return size_ == 0;
    }
    const char& current() const { return data_[pos_]; }
    void advance() {
        const char c = data_[pos_];
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
        measure_token(c);
    }
    std::uint64_t line() const { return line_; }
    std::uint64_t column() const { return column_; }
    int read_error() const { return read_error_; }
    bool too_long() const { return too_long_; }

  private:
    // Counts the bytes of the current string or bare token (number, literal).
    void measure_token(char c) {
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
                token_bytes_ = 0;
                return;
            }
        } else if (c == '"') {
            in_string_ = true;
            token_bytes_ = 0;
            return;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ',' || c == ':' ||
                   c == '{' || c == '}' || c == '[' || c == ']') {
            token_bytes_ = 0;
            return;
        }
        if (++token_bytes_ > max_token_bytes_) too_long_ = true;
    }

    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
    int read_error_ = 0;
    std::size_t max_token_bytes_;
    bool in_string_ = false;
    bool escaped_ = false;
    std::size_t token_bytes_ = 0;
    bool too_long_ = false;
};

// The input iterator the JSON library's parser reads through; copies share the source.
class ByteIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ByteIterator() = default;
    explicit ByteIterator(ByteSource* source) : source_(source) {}
    reference operator*() const { return source_->current(); }
    ByteIterator& operator++() {
        source_->advance();
        return *this;
    }
    ByteIterator operator++(int) {
        ByteIterator before = *this;
        source_->advance();
        return before;
    }
    friend bool operator==(const ByteIterator& a, const ByteIterator& b) {
        return a.done() == b.done();
    }

  private:
    bool done() const { return source_ == nullptr || source_->at_end(); }
    ByteSource* source_ = nullptr;
};

std::string kind_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        default:
            return "a value";
    }
}

// The members of one record object, taken by name with their forms checked. The first problem is
// kept (as "member: what was wrong") and later calls return defaults; `finish` adds members that
// were never asked for.
class Fields {
  public:
    explicit Fields(const Json& value) : value_(value) {
        if (!value.is_object()) fail("", "expected an object, got " + kind_of(value));
    }

    std::string text(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr) return {};
        if (!v->is_string()) return wrong(key, "a string", *v), std::string{};
        return v->get_ref<const std::string&>();
    }
    std::optional<std::string> optional_text(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        if (!v->is_string()) return wrong(key, "a string or null", *v), std::nullopt;
        return v->get_ref<const std::string&>();
    }
    Decimal decimal(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr) return {};
        return to_decimal(key, *v);
    }
    std::optional<Decimal> optional_decimal(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        return to_decimal(key, *v);
    }
    std::int64_t int64(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr) return 0;
        return to_int64(key, *v);
    }
    std::optional<std::int64_t> optional_int64(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        return to_int64(key, *v);
    }
    std::uint64_t uint64(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr) return 0;
        if (!v->is_number_unsigned()) return wrong(key, "an unsigned integer", *v), 0;
        return v->get<std::uint64_t>();
    }
    // A "number": a JSON number, or null for a value that was not finite.
    double number(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr) return 0.0;
        if (v->is_null()) return std::numeric_limits<double>::quiet_NaN();
        return to_double(key, *v);
    }
    std::optional<double> optional_number(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        return to_double(key, *v);
    }
    bool boolean(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr) return false;
        if (!v->is_boolean()) return wrong(key, "true or false", *v), false;
        return v->get<bool>();
    }
    template <typename Enum>
    Enum name(std::string_view key, Enum fallback) {
        const Json* v = take(key);
        if (v == nullptr) return fallback;
        if (!v->is_string()) return wrong(key, "a name", *v), fallback;
        auto value = enum_from_name<Enum>(v->get_ref<const std::string&>());
        if (!value) return fail(key, "unknown name \"" + v->get<std::string>() + "\""), fallback;
        return *value;
    }
    Side side(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr) return Side::Buy;
        return to_side(key, *v);
    }
    std::optional<Side> optional_side(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        return to_side(key, *v);
    }
    std::optional<OrderKind> optional_kind(std::string_view key) {
        const Json* v = take(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        std::optional<OrderKind> kind;
        if (v->is_string()) kind = order_kind_from_name(v->get_ref<const std::string&>());
        if (!kind) wrong(key, "\"market\", \"limit\", \"stop\" or null", *v);
        return kind;
    }
    // A member the caller reads itself (nested records and lists); null when it is missing.
    const Json& member(std::string_view key) {
        static const Json missing;
        const Json* v = take(key);
        return v == nullptr ? missing : *v;
    }
    bool has(std::string_view key) const {
        return value_.is_object() && value_.contains(std::string(key));
    }

    void fail(std::string_view key, std::string what) {
        if (error_) return;
        error_ = key.empty() ? std::move(what) : std::string(key) + ": " + what;
    }
    // The first problem, or the first member that was never asked for.
    std::optional<std::string> finish() {
        // Every member asked for was found once, so only a count that differs means more.
        if (!error_ && value_.is_object() && found_ != value_.size()) {
            for (const auto& [key, unused] : value_.items()) {
                if (std::find(taken_.begin(), taken_.end(), key) == taken_.end()) {
                    error_ = "unexpected member \"" + key + "\"";
                    break;
                }
            }
        }
        return error_;
    }

  private:
    const Json* take(std::string_view key) {
        if (error_ || !value_.is_object()) return nullptr;
        taken_.emplace_back(key);
        auto found = value_.find(key);
        if (found == value_.end()) {
            fail(key, "missing");
            return nullptr;
        }
        ++found_;
        return &*found;
    }
    void wrong(std::string_view key, std::string_view expected, const Json& got) {
        fail(key, "expected " + std::string(expected) + ", got " + kind_of(got));
    }
    Decimal to_decimal(std::string_view key, const Json& v) {
        if (!v.is_string()) return wrong(key, "a decimal string", v), Decimal{};
        const std::string& text = v.get_ref<const std::string&>();
        auto value = Decimal::parse(text);
        if (!value) return fail(key, value.error()), Decimal{};
        return *value;
    }
    std::int64_t to_int64(std::string_view key, const Json& v) {
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return v.get<std::int64_t>();
        }
        wrong(key, "a 64-bit integer", v);
        return 0;
    }
    double to_double(std::string_view key, const Json& v) {
        if (!v.is_number()) return wrong(key, "a number", v), 0.0;
        return v.get<double>();
    }
    Side to_side(std::string_view key, const Json& v) {
        std::optional<Side> side;
        if (v.is_string()) side = side_from_name(v.get_ref<const std::string&>());
        if (!side) wrong(key, "\"buy\" or \"sell\"", v);
        return side.value_or(Side::Buy);
    }

    const Json& value_;
    std::vector<std::string_view> taken_;  // the callers' literals
    std::size_t found_ = 0;
    std::optional<std::string> error_;
};

// A list of records inside a record (series values, colours, table rows).
template <typename Read>
void read_list(Fields& fields, std::string_view key, Read&& read_element) {
    const Json& list = fields.member(key);
    if (!fields.has(key)) return;
    if (!list.is_array()) {
        fields.fail(key, "expected an array, got " + kind_of(list));
        return;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto error = read_element(list[i])) {
            fields.fail(key, "[" + std::to_string(i) + "] " + *error);
            return;
        }
    }
}

std::optional<std::string> read_optional_values(const Json& value,
                                                std::vector<std::optional<double>>& out) {
    if (value.is_null()) {
        out.emplace_back();
    } else if (value.is_number()) {
        out.emplace_back(value.get<double>());
    } else {
        return "expected a number or null, got " + kind_of(value);
    }
    return std::nullopt;
}

std::optional<std::string> read_text_element(const Json& value, std::vector<std::string>& out) {
    if (!value.is_string()) return "expected a string, got " + kind_of(value);
    out.push_back(value.get<std::string>());
    return std::nullopt;
}

RenderTarget read_target(Fields& outer, std::string_view key) {
    const Json& value = outer.member(key);
    if (!outer.has(key)) return {};
    Fields f(value);
    RenderTarget target;
    target.kind = f.name(std::string_view("kind"), RenderTarget::Kind::Main);
    if (target.kind == RenderTarget::Kind::Subplot) target.pane_id = f.text("pane_id");
    if (auto error = f.finish()) outer.fail(key, *error);
    return target;
}

void read_record(Fields& f, OrderEvent& e) {
    e.order_id = f.text("order_id");
    e.entry_id = f.optional_text("entry_id");
    e.time_ms = f.int64("time_ms");
    e.bar_index = f.uint64("bar_index");
    e.status = f.name("status", OrderStatus::Accepted);
    e.side = f.optional_side("side");
    e.kind = f.optional_kind("kind");
    e.price = f.optional_decimal("price");
    e.quantity = f.optional_decimal("quantity");
    e.reason = f.text("reason");
}

void read_record(Fields& f, FillRecord& r) {
    r.order_id = f.text("order_id");
    r.entry_id = f.optional_text("entry_id");
    r.time_ms = f.int64("time_ms");
    r.bar_index = f.uint64("bar_index");
    r.side = f.side("side");
    r.price = f.decimal("price");
    r.quantity = f.decimal("quantity");
    r.fee = f.decimal("fee");
    r.slippage_cost = f.decimal("slippage_cost");
}

void read_record(Fields& f, TradeRecord& t) {
    t.entry_id = f.text("entry_id");
    t.entry_time_ms = f.int64("entry_time_ms");
    t.exit_time_ms = f.int64("exit_time_ms");
    t.side = f.side("side");
    t.quantity = f.decimal("quantity");
    t.entry_price = f.decimal("entry_price");
    t.exit_price = f.decimal("exit_price");
    t.realized_pnl = f.decimal("realized_pnl");
    t.fees = f.decimal("fees");
    t.mae = f.decimal("mae");
    t.mfe = f.decimal("mfe");
    t.initial_risk = f.optional_decimal("initial_risk");
    t.r_multiple = f.optional_number("r_multiple");
    t.exit_reason = f.text("exit_reason");
}

void read_record(Fields& f, EquityPoint& p) {
    p.time_ms = f.int64("time_ms");
    p.equity = f.decimal("equity");
    p.cash = f.decimal("cash");
    p.drawdown = f.decimal("drawdown");
    p.drawdown_percent = f.number("drawdown_percent");
    p.position_size = f.decimal("position_size");
}

void read_record(Fields& f, BenchmarkPoint& p) {
    p.time_ms = f.int64("time_ms");
    p.equity = f.decimal("equity");
    p.return_percent = f.number("return_percent");
}

void read_record(Fields& f, MonthlyReturn& m) {
    const std::int64_t year = f.int64("year");
    if (year < std::numeric_limits<std::int32_t>::min() ||
        year > std::numeric_limits<std::int32_t>::max()) {
        f.fail("year", "out of range");
    }
    m.year = static_cast<std::int32_t>(year);
    const std::uint64_t month = f.uint64("month");
    if (month < 1 || month > 12) f.fail("month", "expected 1 to 12");
    m.month = static_cast<std::uint32_t>(month);
    m.return_percent = f.number("return_percent");
}

void read_record(Fields& f, DrawdownEpisode& d) {
    d.peak_time_ms = f.int64("peak_time_ms");
    d.trough_time_ms = f.int64("trough_time_ms");
    d.recovery_time_ms = f.optional_int64("recovery_time_ms");
    d.drawdown = f.decimal("drawdown");
    d.drawdown_percent = f.number("drawdown_percent");
    d.duration_ms = f.int64("duration_ms");
}

void read_record(Fields& f, EngineWarning& w) {
    w.code = f.text("code");
    w.message = f.text("message");
    // Left out, never null, when the warning has no bar.
    if (f.has("bar_index")) w.bar_index = f.uint64("bar_index");
}

void read_record(Fields& f, OpenPosition& p) {
    p.side = f.side("side");
    p.quantity = f.decimal("quantity");
    p.average_price = f.decimal("average_price");
    p.mark_price = f.decimal("mark_price");
    p.unrealized_pnl = f.decimal("unrealized_pnl");
}

void read_record(Fields& f, ReportMetrics& m) {
    m.initial_capital = f.decimal("initial_capital");
    m.ending_equity = f.decimal("ending_equity");
    m.net_profit = f.decimal("net_profit");
    m.return_percent = f.number("return_percent");
    m.annual_return_percent = f.optional_number("annual_return_percent");
    m.max_drawdown = f.decimal("max_drawdown");
    m.max_drawdown_percent = f.number("max_drawdown_percent");
    m.max_drawdown_duration_ms = f.int64("max_drawdown_duration_ms");
    m.max_drawdown_recovery_ms = f.optional_int64("max_drawdown_recovery_ms");
    m.gross_profit = f.decimal("gross_profit");
    m.gross_loss = f.decimal("gross_loss");
    m.profit_factor = f.optional_number("profit_factor");
    m.win_rate = f.optional_number("win_rate");
    m.trade_count = f.uint64("trade_count");
    m.winning_trades = f.uint64("winning_trades");
    m.losing_trades = f.uint64("losing_trades");
    m.breakeven_trades = f.uint64("breakeven_trades");
    m.average_win = f.decimal("average_win");
    m.average_loss = f.decimal("average_loss");
    m.payoff_ratio = f.optional_number("payoff_ratio");
    m.expectancy = f.decimal("expectancy");
    m.average_r_multiple = f.optional_number("average_r_multiple");
    m.max_consecutive_wins = f.uint64("max_consecutive_wins");
    m.max_consecutive_losses = f.uint64("max_consecutive_losses");
    m.sharpe_ratio = f.optional_number("sharpe_ratio");
    m.sortino_ratio = f.optional_number("sortino_ratio");
    m.fees = f.decimal("fees");
    m.slippage_cost = f.decimal("slippage_cost");
    m.exposure_percent = f.number("exposure_percent");
    m.realized_pnl = f.decimal("realized_pnl");
    m.unrealized_pnl = f.decimal("unrealized_pnl");
}

void read_record(Fields& f, DataRevision& r) {
    r.sequence = f.uint64("sequence");
    r.trigger = f.name("trigger", DataTrigger::Manual);
    r.is_realtime = f.boolean("is_realtime");
    r.last_bar_time_ms = f.optional_int64("last_bar_time_ms");
}

void read_values(Fields& f, std::string_view key, std::vector<std::optional<double>>& out,
                 bool keep) {
    read_list(f, key, [&](const Json& value) {
        auto error = read_optional_values(value, out);
        if (!keep && !out.empty()) out.pop_back();
        return error;
    });
}

void read_texts(Fields& f, std::string_view key, std::vector<std::string>& out) {
    read_list(f, key, [&](const Json& value) { return read_text_element(value, out); });
}

void read_record(Fields& f, SeriesPrimitive& s, bool keep_values) {
    s.id = f.text("id");
    s.title = f.text("title");
    s.target = read_target(f, "target");
    s.scale = f.name("scale", SeriesScale::Auto);
    read_values(f, "values", s.values, keep_values);
    s.color = f.text("color");
    read_texts(f, "colors", s.colors);
    s.width = static_cast<float>(f.number("width"));
    s.kind = f.name("kind", SeriesKind::Line);
    s.style = f.name("style", LineStyle::Solid);
    s.visible = f.boolean("visible");
}

void read_record(Fields& f, HLinePrimitive& h) {
    h.id = f.text("id");
    h.value = f.number("value");
    h.color = f.text("color");
    h.width = static_cast<float>(f.number("width"));
    h.label = f.text("label");
    // Left out, never null, when absent.
    if (f.has("start_time_ms")) h.start_time_ms = f.number("start_time_ms");
    if (f.has("end_time_ms")) h.end_time_ms = f.number("end_time_ms");
    h.label_position = f.text("label_position");
    h.right_anchor = f.boolean("right_anchor");
    h.right_gap_px = static_cast<float>(f.number("right_gap_px"));
    h.target = read_target(f, "target");
    h.scale = f.name("scale", SeriesScale::Auto);
    h.style = f.name("style", LineStyle::Solid);
    h.visible = f.boolean("visible");
}

void read_record(Fields& f, FillPrimitive& p) {
    p.id = f.text("id");
    p.upper_id = f.text("upper_id");
    p.lower_id = f.text("lower_id");
    read_values(f, "upper", p.upper, true);
    read_values(f, "lower", p.lower, true);
    p.color = f.text("color");
    read_texts(f, "colors", p.colors);
    p.target = read_target(f, "target");
    p.visible = f.boolean("visible");
}

void read_record(Fields& f, LinePrimitive& l) {
    l.id = f.text("id");
    l.t0 = f.number("t0");
    l.y0 = f.number("y0");
    l.t1 = f.number("t1");
    l.y1 = f.number("y1");
    l.color = f.text("color");
    l.width = static_cast<float>(f.number("width"));
    l.style = f.name("style", LineStyle::Solid);
    l.target = read_target(f, "target");
    l.visible = f.boolean("visible");
}

void read_record(Fields& f, BoxPrimitive& b) {
    b.id = f.text("id");
    b.t0 = f.number("t0");
    b.t1 = f.number("t1");
    b.top = f.number("top");
    b.bottom = f.number("bottom");
    b.fill = f.text("fill");
    b.border = f.text("border");
    b.text = f.text("text");
    b.target = read_target(f, "target");
    b.visible = f.boolean("visible");
}

void read_record(Fields& f, LabelPrimitive& l) {
    l.id = f.text("id");
    l.time_ms = f.number("time_ms");
    l.price = f.number("price");
    l.text = f.text("text");
    l.location = f.text("location");
    l.color = f.text("color");
    l.target = read_target(f, "target");
    l.visible = f.boolean("visible");
}

void read_record(Fields& f, TablePrimitive& t) {
    t.id = f.text("id");
    t.position = f.text("position");
    read_list(f, "rows", [&](const Json& value) -> std::optional<std::string> {
        Fields row(value);
        TableRow& r = t.rows.emplace_back();
        r.key = row.text("key");
        r.value = row.text("value");
        r.color = row.text("color");
        return row.finish();
    });
    t.target = read_target(f, "target");
    t.visible = f.boolean("visible");
}

// Builds one JSON value from parser events, refusing nesting beyond kMaxRecordDepth.
class ValueBuilder {
  public:
    void begin() {
        root_ = Json();
        stack_.clear();
        has_root_ = false;
    }
    // False when the value would nest too deep.
    bool open(Json container) {
        if (stack_.size() >= kMaxRecordDepth) return false;
        stack_.push_back(place(std::move(container)));
        return true;
    }
    void close() { stack_.pop_back(); }
    void scalar(Json value) { place(std::move(value)); }
    // False when the open object already has a member of that name.
    bool key(std::string name) {
        key_ = std::move(name);
        return !stack_.back()->contains(key_);
    }
    bool complete() const { return has_root_ && stack_.empty(); }
    Json& value() { return root_; }

  private:
    Json* place(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            has_root_ = true;
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
    bool has_root_ = false;
};

// The report's top-level members and the render model's, in writing order.
constexpr std::array<std::string_view, 15> kReportMembers = {"run_id",
                                                             "fingerprint",
                                                             "status",
                                                             "metrics",
                                                             "orders",
                                                             "fills",
                                                             "trades",
                                                             "equity",
                                                             "benchmark",
                                                             "monthly_returns",
                                                             "drawdown_episodes",
                                                             "open_position",
                                                             "warnings",
                                                             "render",
                                                             "processed_bars"};
constexpr std::array<std::string_view, 9> kRenderMembers = {
    "revision", "series", "hlines", "fills", "lines", "boxes", "labels", "tables", "logs"};

bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Receives the parser's events. The document object, its list members, the render object and
// its lists are walked event by event; every other value (a record, a scalar member) is built as
// one small JSON value and converted when it is complete.
class ReportHandler {
  public:
    ReportHandler(ByteSource& source, const ReportReadOptions& options)
        : source_(source), options_(options) {}

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(std::int64_t value) { return scalar(Json(value)); }
    bool number_unsigned(std::uint64_t value) { return scalar(Json(value)); }
    bool number_float(double value, const std::string&) { return scalar(Json(value)); }
    bool string(std::string& value) { return scalar(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

    bool start_object(std::size_t) {
        if (building_) {
            if (!builder_.open(Json::object())) return fail("nested too deeply");
            return true;
        }
        switch (level()) {
            case Level::Outside:
                levels_.push_back(Level::Report);
                return true;
            case Level::Report:
                if (member_ == "render") {
                    levels_.push_back(Level::Render);
                    return true;
                }
                if (is_list_member()) return fail("expected an array, got an object");
                return begin_value(Json::object());
            case Level::Render:
                if (render_member_ != "revision") {
                    return fail("expected an array, got an object");
                }
                return begin_value(Json::object());
            case Level::ReportList:
            case Level::RenderList:
                return begin_value(Json::object());
        }
        return false;
    }
    bool end_object() {
        if (building_) return close_value();
        if (level() == Level::Render) {
            if (auto missing = first_missing(kRenderMembers, seen_render_)) {
                return fail("render: member \"" + std::string(*missing) + "\" is missing");
            }
            levels_.pop_back();
            return true;
        }
        if (auto missing = first_missing(kReportMembers, seen_)) {
            return fail("member \"" + std::string(*missing) + "\" is missing");
        }
        levels_.pop_back();
        finished_ = true;
        return true;
    }
    bool start_array(std::size_t) {
        if (building_) {
            if (!builder_.open(Json::array())) return fail("nested too deeply");
            return true;
        }
        switch (level()) {
            case Level::Outside:
                return fail("a report is a JSON object, not an array");
            case Level::Report:
                if (!is_list_member()) return begin_value(Json::array());
                levels_.push_back(Level::ReportList);
                index_ = 0;
                return true;
            case Level::Render:
                if (render_member_ == "revision") return begin_value(Json::array());
                levels_.push_back(Level::RenderList);
                index_ = 0;
                return true;
            case Level::ReportList:
            case Level::RenderList:
                return begin_value(Json::array());
        }
        return false;
    }
    bool end_array() {
        if (building_) return close_value();
        levels_.pop_back();
        return true;
    }
    bool key(std::string& name) {
        if (building_) {
            if (!builder_.key(std::move(name))) return fail("a member appears twice");
            return true;
        }
        if (level() == Level::Report) return take_member(name, kReportMembers, seen_, member_);
        return take_member(name, kRenderMembers, seen_render_, render_member_);
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
        // The library's text is "[json.exception...] parse error at line L, column C: what"; the
        // position is given from the source's own count.
        std::string what = error.what();
        if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
        return fail("not valid JSON: " + what);
    }

    std::optional<std::string> error() const { return error_; }
    bool finished() const { return finished_; }
    ReadReport take() { return std::move(result_); }

  private:
    enum class Level { Outside, Report, ReportList, Render, RenderList };

    Level level() const { return levels_.empty() ? Level::Outside : levels_.back(); }
    bool is_list_member() const {
        return member_ == "orders" || member_ == "fills" || member_ == "trades" ||
               member_ == "equity" || member_ == "benchmark" || member_ == "monthly_returns" ||
               member_ == "drawdown_episodes" || member_ == "warnings";
    }

    template <std::size_t N>
    bool take_member(const std::string& name, const std::array<std::string_view, N>& names,
                     std::array<bool, N>& seen, std::string& current) {
        auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) return fail("unexpected member \"" + name + "\"");
        auto index = static_cast<std::size_t>(found - names.begin());
        if (seen[index]) return fail("member \"" + name + "\" appears twice");
        seen[index] = true;
        current = name;
        return true;
    }
    template <std::size_t N>
    static std::optional<std::string_view> first_missing(
        const std::array<std::string_view, N>& names, const std::array<bool, N>& seen) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!seen[i]) return names[i];
        }
        return std::nullopt;
    }

    bool scalar(Json value) {
        if (building_) {
            builder_.scalar(std::move(value));
            return true;
        }
        if (level() == Level::Outside) return fail("a report is a JSON object");
        if (level() == Level::Report && is_list_member()) {
            return fail("expected an array, got " + kind_of(value));
        }
        if (level() == Level::Report && member_ == "render") {
            return fail("expected an object, got " + kind_of(value));
        }
        if (level() == Level::Render && render_member_ != "revision") {
            return fail("expected an array, got " + kind_of(value));
        }
        mark_start();
        builder_.begin();
        builder_.scalar(std::move(value));
        return deliver();
    }
    bool begin_value(Json container) {
        mark_start();
        builder_.begin();
        builder_.open(std::move(container));
        building_ = true;
        return true;
    }
    bool close_value() {
        builder_.close();
        if (!builder_.complete()) return true;
        building_ = false;
        return deliver();
    }
    void mark_start() {
        start_line_ = source_.line();
        start_column_ = source_.column() > 1 ? source_.column() - 1 : 1;
    }

    // One complete value at the current place of the document.
    bool deliver() {
        const Json& value = builder_.value();
        std::optional<std::string> problem;
        switch (level()) {
            case Level::Report:
                problem = read_report_member(value);
                break;
            case Level::Render:
                problem = read_revision(value);
                break;
            case Level::ReportList:
                problem = read_report_element(value);
                break;
            case Level::RenderList:
                problem = read_render_element(value);
                break;
            case Level::Outside:
                break;
        }
        if (problem) return fail_at(*problem);
        ++index_;
        return true;
    }

    std::string place() const {
        switch (level()) {
            case Level::Report:
                return member_.empty() ? "document" : member_;
            case Level::ReportList:
                return member_ + "[" + std::to_string(index_) + "]";
            case Level::Render:
                return "render." + render_member_;
            case Level::RenderList:
                return "render." + render_member_ + "[" + std::to_string(index_) + "]";
            case Level::Outside:
                break;
        }
        return "document";
    }

    template <typename Record>
    std::optional<std::string> read_into(const Json& value, Record& record) {
        Fields f(value);
        read_record(f, record);
        return f.finish();
    }
    template <typename Record>
    std::optional<std::string> append(const Json& value, std::vector<Record>& list, bool keep) {
        Record record;
        auto problem = read_into(value, record);
        if (!problem && keep) list.push_back(std::move(record));
        return problem;
    }

    std::optional<std::string> read_report_member(const Json& value) {
        BacktestReport& report = result_.report;
        if (member_ == "run_id" || member_ == "fingerprint") {
            if (!value.is_string()) return "expected a string, got " + kind_of(value);
            std::string text = value.get<std::string>();
            const bool fingerprint = member_ == "fingerprint";
            const bool ok = fingerprint ? is_hex_digest(text)
                                        : text.size() == 23 && text.starts_with("bt_") &&
                                              is_hex_digest(text.substr(3) + std::string(44, '0'));
            if (!ok) {
                return fingerprint ? "expected 64 lower-case hexadecimal digits"
                                   : "expected \"bt_\" and 20 lower-case hexadecimal digits";
            }
            (fingerprint ? report.fingerprint : report.run_id) = std::move(text);
            if (!report.run_id.empty() && !report.fingerprint.empty() &&
                report.run_id.compare(3, 20, report.fingerprint, 0, 20) != 0) {
                return std::string("the run id does not begin with the fingerprint's digits");
            }
            return std::nullopt;
        }
        if (member_ == "status") {
            std::optional<RunStatus> status;
            if (value.is_string()) status = enum_from_name<RunStatus>(value.get<std::string>());
            if (!status) return std::string("expected \"completed\", \"canceled\" or \"failed\"");
            report.status = *status;
            return std::nullopt;
        }
        if (member_ == "processed_bars") {
            if (!value.is_number_unsigned()) {
                return "expected an unsigned integer, got " + kind_of(value);
            }
            report.processed_bars = value.get<std::uint64_t>();
            return std::nullopt;
        }
        if (member_ == "metrics") return read_into(value, report.metrics);
        // open_position
        if (value.is_null()) return std::nullopt;
        return read_into(value, report.open_position.emplace());
    }

    std::optional<std::string> read_report_element(const Json& value) {
        BacktestReport& report = result_.report;
        if (member_ == "orders") return append(value, report.orders, options_.keep_orders);
        if (member_ == "fills") return append(value, report.fills, true);
        if (member_ == "trades") return append(value, report.trades, true);
        if (member_ == "equity") {
            EquityPoint point;
            if (auto problem = read_into(value, point)) return problem;
            outline(point.time_ms);
            if (options_.keep_curves) report.equity.push_back(point);
            return std::nullopt;
        }
        if (member_ == "benchmark") return append(value, report.benchmark, options_.keep_curves);
        if (member_ == "monthly_returns") return append(value, report.monthly_returns, true);
        if (member_ == "drawdown_episodes") return append(value, report.drawdown_episodes, true);
        return append(value, report.warnings, true);
    }

    void outline(std::int64_t time_ms) {
        EquityOutline& o = result_.equity;
        if (o.last_time_ms && time_ms > *o.last_time_ms) {
            const std::int64_t step = time_ms - *o.last_time_ms;
            if (!o.smallest_step_ms || step < *o.smallest_step_ms) o.smallest_step_ms = step;
        }
        if (!o.first_time_ms) o.first_time_ms = time_ms;
        o.last_time_ms = time_ms;
        ++o.points;
    }

    std::optional<std::string> read_revision(const Json& value) {
        return read_into(value, result_.report.render.revision);
    }

    std::optional<std::string> read_render_element(const Json& value) {
        RenderModel& render = result_.report.render;
        if (render_member_ == "series") {
            Fields f(value);
            read_record(f, render.series.emplace_back(), options_.keep_curves);
            return f.finish();
        }
        if (render_member_ == "hlines") return append(value, render.hlines, true);
        if (render_member_ == "fills") return append(value, render.fills, true);
        if (render_member_ == "lines") return append(value, render.lines, true);
        if (render_member_ == "boxes") return append(value, render.boxes, true);
        if (render_member_ == "labels") return append(value, render.labels, true);
        if (render_member_ == "tables") return append(value, render.tables, true);
        return read_text_element(value, render.logs);
    }

    bool fail(std::string what) {
        if (!error_) {
            error_ = "line " + std::to_string(source_.line()) + ", column " +
                     std::to_string(source_.column()) + " (" + place() + "): " + what;
        }
        return false;
    }
    bool fail_at(const std::string& what) {
        if (!error_) {
            error_ = "line " + std::to_string(start_line_) + ", column " +
                     std::to_string(start_column_) + " (" + place() + "): " + what;
        }
        return false;
    }

    ByteSource& source_;
    const ReportReadOptions& options_;
    std::vector<Level> levels_;
    std::string member_;
    std::string render_member_;
    std::array<bool, kReportMembers.size()> seen_{};
    std::array<bool, kRenderMembers.size()> seen_render_{};
    std::size_t index_ = 0;
    ValueBuilder builder_;
    bool building_ = false;
    std::uint64_t start_line_ = 1;
    std::uint64_t start_column_ = 1;
    std::optional<std::string> error_;
    bool finished_ = false;
    ReadReport result_;
};

std::expected<ReadReport, std::string> read_report(ByteSource& source, std::string_view name,
                                                   const ReportReadOptions& options) {
    ReportHandler handler(source, options);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(ByteIterator(&source), ByteIterator(), &handler);
    } catch (const std::exception& error) {
        // The library's allocation or an unexpected event; the message stays a value.
        return std::unexpected(std::string(name) + ": " + error.what());
    }
    if (source.read_error() != 0) {
        return std::unexpected(std::string(name) + ": " + os_error_text(source.read_error()));
    }
    if (source.too_long()) {
        return std::unexpected(
            std::string(name) + ": not a report: line " + std::to_string(source.line()) +
            ", column " + std::to_string(source.column()) + ": a string or number longer than " +
            std::to_string(options.max_token_bytes) + " bytes");
    }
    if (!parsed || !handler.finished()) {
        std::string what = handler.error().value_or("the document ended early");
        return std::unexpected(std::string(name) + ": not a report: " + what);
    }
    return handler.take();
}

}  // namespace

std::expected<ReadReport, std::string> read_report_file(const std::filesystem::path& path,
                                                        const ReportReadOptions& options) {
    const std::string name = path.string();
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return std::unexpected(name + ": " + os_error_text(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
    ByteSource source(file, options.max_token_bytes);
    return read_report(source, name, options);
}

std::expected<ReadReport, std::string> read_report_text(std::string_view text,
                                                        std::string_view name,
                                                        const ReportReadOptions& options) {
    ByteSource source(text, options.max_token_bytes);
    return read_report(source, name, options);
}

}  // namespace quillmar
