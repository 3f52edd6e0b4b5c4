/*
 * Turns --grid options into axes of typed parameter values and numbers the combinations.
 * parse_grid_option splits the text; resolve_grid then works in two passes, first planning each
 * axis with only its value count, then building the values once the product of the counts is
 * within the limit. A huge range therefore costs an error message and no memory.
 * combination_values later maps an index to one value per axis. Errors travel as GridError, Form
 * for the way a grid is written and Values for a value that the parameter check refuses.
 */
#include "backtest/sweep/grid.h"

#include <charconv>
#include <optional>
#include <set>
#include <variant>

#include "backtest/setup/backtest_setup.h"
#include "common/json/json_writer.h"
#include "common/number_text.h"
#include "market/decimal.h"
#include "scripts/strategy/parameters.h"

namespace quillmar {
namespace {

// Wide enough for the value count of a full 64-bit range, which is 2^64 and one too many for a
// 64-bit integer. __extension__ keeps pedantic builds from warning about the type.
__extension__ typedef unsigned __int128 Wide;

// The upper end is not kept, because the plan's count already settles where the values stop.
struct IntRange {
    std::int64_t start = 0;
    std::int64_t step = 1;
};

struct DecimalRange {
    Decimal start;
    Decimal step;
};

// An axis between reading its text and building its values: a list of texts or a range, and
// how many values it will have.
struct AxisPlan {
    std::string id;
    std::string option;  // "--grid ID=SPEC", to begin messages
    // Borrowed from the manifest, which must outlive the plan. Null only until the id is found to
    // be declared.
    const StrategyInput* input = nullptr;
    std::variant<std::vector<std::string>, IntRange, DecimalRange> shape;
    Wide count = 0;
};

// Returns a view into the same text, so it lives no longer than its argument. Only spaces and tabs
// are cut.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The standard library's to_string has no 128-bit form. Digits come off the low end and go in at
// the front: 120 gives "0", "20", "120". Zero needs its own case, as the loop would leave the text
// empty.
std::string wide_text(Wide value) {
    if (value == 0) return "0";
    std::string digits;
    for (; value > 0; value /= 10) digits.insert(digits.begin(), char('0' + int(value % 10)));
    return digits;
}

GridError form_error(const std::string& option, std::string_view message) {
    return {GridError::Kind::Form, option + ": " + std::string(message)};
}

// The pointer leads into the manifest's own list; null means that the strategy declares no such
// input.
const StrategyInput* input_named(const StrategyManifest& manifest, std::string_view id) {
    for (const StrategyInput& input : manifest.inputs) {
        if (input.id == id) return &input;
    }
    return nullptr;
}

// Int bounds are held as doubles too, so they are cast to print as whole numbers.
std::string bound_text(double bound, InputKind kind) {
    if (kind == InputKind::Int) return std::to_string(static_cast<long long>(bound));
    return json::format_double(bound);
}

// The parameter check's verdict on one value, with the value and, for a range, the bounds.
std::optional<GridError> check_value(const AxisPlan& plan, const StrategyManifest& manifest,
                                     const ParamValue& value) {
    // Only this one parameter is passed, so the verdict concerns this axis alone. The first
    // diagnostic is enough for the message.
    const auto rejected = resolve_params(manifest, {{plan.id, value}});
    if (rejected.empty()) return std::nullopt;
    const Diagnostic& diagnostic = rejected.front();
    std::string message = plan.option + ": " + diagnostic.message;
    // For an undeclared id the value is a placeholder from plan_axis, so it is left out of the
    // message.
    if (plan.input != nullptr) {
        message += " (value " + param_text(value);
        if (diagnostic.code == "strategy.param.range" && plan.input->min && plan.input->max) {
            message += "; it takes " + bound_text(*plan.input->min, plan.input->kind) + " to " +
                       bound_text(*plan.input->max, plan.input->kind);
        }
        message += ")";
    }
    return GridError{GridError::Kind::Values, message};
}

// Splits at the dots and then at the first colon: "5..30:5" gives first "5", last "30" and step
// "5". Without a colon the step is 1.
std::expected<AxisPlan, GridError> plan_range(AxisPlan plan, std::string_view spec,
                                              std::size_t dots) {
    const std::string_view first = trimmed(spec.substr(0, dots));
    std::string_view rest = spec.substr(dots + 2);
    std::string_view last = rest;
    std::optional<std::string_view> step_text;
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        last = rest.substr(0, colon);
        step_text = trimmed(rest.substr(colon + 1));
    }
    last = trimmed(last);
    const InputKind kind = plan.input->kind;
    if (kind == InputKind::Int) {
        const auto start = parse_whole_number<std::int64_t>(first);
        const auto end = parse_whole_number<std::int64_t>(last);
        const auto step = step_text ? parse_whole_number<std::int64_t>(*step_text)
                                    : std::optional<std::int64_t>(1);
        if (!start || !end || !step) {
            return std::unexpected(
                form_error(plan.option,
                           "an int input's range is START..END or START..END:STEP in whole "
                           "numbers, e.g. 5..30:5"));
        }
        // Must come before the count, which divides by the step.
        if (*step <= 0)
            return std::unexpected(form_error(plan.option, "the step must be positive"));
        if (*start > *end) {
            return std::unexpected(
                form_error(plan.option, "the range must run upwards: write the smaller end first"));
        }
        // 5..30:5 gives 25 / 5 + 1 = 6 values. The division rounds down, so 5..32:5 also gives 6
        // and stops at 30. The ends are widened before the subtraction because their distance may
        // not fit in 64 bits.
        plan.count =
            (Wide(static_cast<Decimal::Units>(*end)) - Wide(static_cast<Decimal::Units>(*start))) /
                Wide(*step) +
            1;
        plan.shape = IntRange{*start, *step};
        return plan;
    }
    if (kind == InputKind::Float) {
        const auto start = Decimal::parse(first);
        const auto end = Decimal::parse(last);
        const auto step = step_text ? Decimal::parse(*step_text) : Decimal::parse("1");
        if (!start || !end || !step) {
            return std::unexpected(
                form_error(plan.option,
                           "a float input's range is START..END or START..END:STEP in decimal "
                           "numbers of at most 8 fractional digits, e.g. 0.5..2:0.25"));
        }
        // As for ints, a zero step must be refused before it becomes a divisor.
        if (step->sign() <= 0) {
            return std::unexpected(form_error(plan.option, "the step must be positive"));
        }
        if (*start > *end) {
            return std::unexpected(
                form_error(plan.option, "the range must run upwards: write the smaller end first"));
        }
        // Modulo 2^128 the difference of the two ends is exact, however far apart they lie.
        plan.count = (Wide(end->units()) - Wide(start->units())) / Wide(step->units()) + 1;
        // 0.5..2:0.25 gives 1.5 / 0.25 + 1 = 7 values, with 2 as the last.
        plan.shape = DecimalRange{*start, *step};
        return plan;
    }
    return std::unexpected(form_error(
        plan.option, "a range needs an int or float input; '" + plan.id + "' is " +
                         std::string(input_kind_name(kind)) + ": list its values instead"));
}

std::expected<AxisPlan, GridError> plan_axis(const GridOption& option,
                                             const StrategyManifest& manifest) {
    AxisPlan plan;
    plan.id = option.id;
    plan.option = "--grid " + option.id + "=" + option.spec;
    plan.input = input_named(manifest, option.id);
    // Dereferencing the result relies on the parameter check refusing every undeclared id.
    if (plan.input == nullptr) {
        // The parameter check's own words for an id the strategy does not declare.
        return std::unexpected(*check_value(plan, manifest, ParamValue{std::int64_t{0}}));
    }
    const std::string_view spec = trimmed(option.spec);
    if (spec.empty()) {
        return std::unexpected(form_error(plan.option,
                                          "no values: write a list such as 5,8,13 "
                                          "or a range such as 5..30:5"));
    }
    // Two dots anywhere select the range form, before any comma is looked at.
    if (const std::size_t dots = spec.find(".."); dots != std::string_view::npos) {
        return plan_range(std::move(plan), spec, dots);
    }
    std::vector<std::string> items;
    // The condition is <= so that a trailing comma is noticed: in "5,8," the last pass starts at
    // the end of the text, finds an empty item and is refused. Without a further comma, at ends
    // one past the size and the loop stops.
    for (std::size_t at = 0; at <= spec.size();) {
        std::size_t comma = spec.find(',', at);
        if (comma == std::string_view::npos) comma = spec.size();
        const std::string_view item = trimmed(spec.substr(at, comma - at));
        if (item.empty()) {
            return std::unexpected(form_error(plan.option, "an empty value in the list"));
        }
        items.emplace_back(item);
        at = comma + 1;
    }
    plan.count = items.size();
    plan.shape = std::move(items);
    return plan;
}

ParamValue decimal_value(Decimal value) {
    // Through the exact decimal text: the double nearest to the decimal, not a rounded sum.
    const std::string text = value.to_string();
    double number = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return ParamValue{number};
}

// Call it only after resolve_grid has checked the total: the count is narrowed and memory reserved
// for it here without another test.
std::expected<GridAxis, GridError> build_axis(const AxisPlan& plan,
                                              const StrategyManifest& manifest) {
    GridAxis axis;
    axis.id = plan.id;
    const std::size_t count = static_cast<std::size_t>(plan.count);
    axis.values.reserve(count);
    if (const auto* items = std::get_if<std::vector<std::string>>(&plan.shape)) {
        for (const std::string& item : *items) {
            // List items are typed one at a time by the input's kind, so they follow the same
            // rules as text given for a single parameter.
            axis.values.push_back(typed_params({{plan.id, item}}, manifest).at(plan.id));
        }
    } else if (const auto* range = std::get_if<IntRange>(&plan.shape)) {
        for (std::size_t i = 0; i < count; ++i) {
            axis.values.push_back(
                ParamValue{range->start + static_cast<std::int64_t>(i) * range->step});
        }
    } else {
        const auto& decimals = std::get<DecimalRange>(plan.shape);
        Decimal value = decimals.start;
        for (std::size_t i = 0; i < count; ++i, value += decimals.step) {
            axis.values.push_back(decimal_value(value));
        }
    }
    // Duplicates are found by the text of the typed value, not by what was written, so two
    // spellings of one number, such as 1 and 1.0 for a float input, count as the same.
    std::set<std::string> seen;
    for (const ParamValue& value : axis.values) {
        if (auto refused = check_value(plan, manifest, value)) return std::unexpected(*refused);
        if (!seen.insert(param_text(value)).second) {
            return std::unexpected(
                form_error(plan.option, "the value " + param_text(value) + " is listed twice"));
        }
    }
    return axis;
}

}  // namespace

// Splits at the first '=', so any later one belongs to the spec. The id is trimmed and must not be
// empty; an empty spec passes here and is refused by plan_axis.
std::expected<GridOption, std::string> parse_grid_option(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || trimmed(text.substr(0, equals)).empty()) {
        return std::unexpected("--grid " + std::string(text) +
                               ": write ID=SPEC, e.g. fast=5..30:5 or slow=20,40,80");
    }
    return GridOption{std::string(trimmed(text.substr(0, equals))),
                      std::string(text.substr(equals + 1))};
}

std::expected<std::vector<GridAxis>, GridError> resolve_grid(
    std::span<const GridOption> options, const StrategyManifest& manifest,
    const std::map<std::string, ParamInput>& fixed_params) {
    std::vector<AxisPlan> plans;
    std::set<std::string> ids;
    for (const GridOption& option : options) {
        const std::string name = "--grid " + option.id + "=" + option.spec;
        // The failed insert is the duplicate test. Ids must be unique because each axis sets one
        // parameter of a combination.
        if (!ids.insert(option.id).second) {
            return std::unexpected(
                form_error(name, "'" + option.id + "' is swept twice: give one --grid for it"));
        }
        if (fixed_params.contains(option.id)) {
            return std::unexpected(form_error(
                name,
                "'" + option.id +
                    "' is also set by --param or the spec file: sweep it or fix it, not both"));
        }
        auto plan = plan_axis(option, manifest);
        if (!plan) return std::unexpected(plan.error());
        plans.push_back(std::move(*plan));
    }

    // Counted before any list is built; past 2^64 the count is only "more than".
    const Wide cap = Wide(1) << 64;
    Wide total = 1;
    std::string factors;
    for (const AxisPlan& plan : plans) {
        // Capping keeps the product within 128 bits: total is at most 2^64 and a multiplied count
        // is below 2^64. Every count is at least 1, so a total that has reached the cap stays
        // there.
        total = plan.count >= cap || total * plan.count >= cap ? cap : total * plan.count;
        // Collects the counts for the message, such as "6 x 3".
        factors += (factors.empty() ? "" : " x ") + wide_text(plan.count);
    }
    if (total > kMaxSweepCombinations) {
        const std::string count =
            total == cap ? "more than 18446744073709551615" : wide_text(total);
        return std::unexpected(GridError{
            GridError::Kind::Form, "--grid: the grid makes " + count + " combinations (" + factors +
                                       "); a sweep runs at "
                                       "most " +
                                       std::to_string(kMaxSweepCombinations) +
                                       ": take fewer values or a larger step"});
    }

    // The axes keep the order of the options, which fixes how combinations are numbered.
    std::vector<GridAxis> axes;
    for (const AxisPlan& plan : plans) {
        auto axis = build_axis(plan, manifest);
        if (!axis) return std::unexpected(axis.error());
        axes.push_back(std::move(*axis));
    }
    return axes;
}

// No axes give 1, the single combination with nothing swept. The product cannot overflow for axes
// from resolve_grid, which has already limited it.
std::uint64_t combination_count(std::span<const GridAxis> axes) {
    std::uint64_t count = 1;
    for (const GridAxis& axis : axes) count *= axis.values.size();
    return count;
}

// Reads the index as a number whose digits are positions on the axes, with the last axis changing
// fastest. With axes of 2 and 3 values, index 4 gives 4 % 3 = 1 on the last axis, then 4 / 3 = 1
// and 1 % 2 = 1 on the first. Every axis needs at least one value, since its size is a divisor,
// and the index should be below combination_count, or it wraps round.
std::vector<ParamValue> combination_values(std::span<const GridAxis> axes, std::uint64_t index) {
    std::vector<ParamValue> values(axes.size());
    // Counts down with an unsigned index: the test comes before the decrement, so the loop ends
    // after 0 without wrapping.
    for (std::size_t k = axes.size(); k-- > 0;) {
        const std::uint64_t size = axes[k].values.size();
        values[k] = axes[k].values[index % size];
        index /= size;
    }
    return values;
}

// Serves both messages and the duplicate test in build_axis, so different values of one input
// should keep different texts.
std::string param_text(const ParamValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                return json::format_double(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else {
                // The remaining alternative is a list of strings, joined by commas: a and b give
                // "a,b".
                std::string text;
                for (const std::string& item : v) text += (text.empty() ? "" : ",") + item;
                return text;
            }
        },
        value.value);
}

}  // namespace quillmar
