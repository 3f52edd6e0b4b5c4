// Grid options to typed axes: the forms of SPEC, the checks against the strategy's inputs, and
// the order of the combinations.
#include "backtest/sweep/grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar {
namespace {

StrategyInput input(std::string id, InputKind kind, double min, double max) {
    StrategyInput declared;
    declared.id = std::move(id);
    declared.kind = kind;
    declared.min = min;
    declared.max = max;
    return declared;
}

StrategyManifest manifest() {
    StrategyManifest m;
    m.id = "s";
    m.title = "S";
    m.inputs = {input("fast", InputKind::Int, 2, 200), input("band", InputKind::Float, 0.01, 20),
                input("short", InputKind::Bool, 0, 1)};
    return m;
}

struct GridCase {
    std::string name;
    std::vector<std::string> options;  // ID=SPEC
    std::string expected;  // values of each axis joined by ',' and axes by ';', or the error
    std::optional<GridError::Kind> error;
};

void PrintTo(const GridCase& c, std::ostream* out) {
    *out << c.name;
}

class GridTable : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridTable, TypesAndChecksEveryValue) {
    const GridCase& c = GetParam();
    std::vector<GridOption> options;
    for (const std::string& text : c.options) {
        auto option = parse_grid_option(text);
        ASSERT_TRUE(option) << option.error();
        options.push_back(*option);
    }
    std::map<std::string, ParamInput> fixed = {{"other", std::string("1")}};
    auto axes = resolve_grid(options, manifest(), fixed);
    if (c.error) {
        ASSERT_FALSE(axes) << c.name;
        EXPECT_EQ(axes.error().kind, *c.error);
        EXPECT_EQ(axes.error().message, c.expected);
        return;
    }
    ASSERT_TRUE(axes) << axes.error().message;
    std::string got;
    for (const GridAxis& axis : *axes) {
        if (!got.empty()) got += ';';
        std::string values;
        for (const ParamValue& value : axis.values) {
            values += (values.empty() ? "" : ",") + std::string(value.type_name()) + ":" +
                      param_text(value);
        }
        got += axis.id + "=" + values;
    }
    EXPECT_EQ(got, c.expected);
}

using K = GridError::Kind;

INSTANTIATE_TEST_SUITE_P(
    Specs, GridTable,
    ::testing::Values(
        GridCase{"list", {"fast=5, 8,13"}, "fast=int:5,int:8,int:13", {}},
        GridCase{"range", {"fast=5..8"}, "fast=int:5,int:6,int:7,int:8", {}},
        GridCase{"range_step_short_of_end", {"fast=5..30:10"}, "fast=int:5,int:15,int:25", {}},
        GridCase{"bounds_inclusive", {"fast=2,200"}, "fast=int:2,int:200", {}},
        GridCase{"float_range_in_exact_decimals",
                 {"band=0.1..0.3:0.1"},
                 "band=float:0.1,float:0.2,float:0.3",
                 {}},
        GridCase{"float_list_of_whole_numbers", {"band=1,2"}, "band=float:1.0,float:2.0", {}},
        GridCase{"bool", {"short=true,false"}, "short=bool:true,bool:false", {}},
        GridCase{"two_axes_in_order",
                 {"short=false", "fast=3,4"},
                 "short=bool:false;fast=int:3,int:4",
                 {}},
        GridCase{"below_min",
                 {"fast=1..5"},
                 "--grid fast=1..5: parameter 'fast' is outside its declared range (value 1; "
                 "it takes 2 to 200)",
                 K::Values},
        GridCase{"above_max",
                 {"band=19..21"},
                 "--grid band=19..21: parameter 'band' is outside its declared range (value "
                 "21.0; it takes 0.01 to 20.0)",
                 K::Values},
        GridCase{"float_for_int",
                 {"fast=5,7.5"},
                 "--grid fast=5,7.5: parameter 'fast' does not match input type Int (value 7.5)",
                 K::Values},
        GridCase{"not_a_bool",
                 {"short=yes"},
                 "--grid short=yes: parameter 'short' does not match input type Bool (value yes)",
                 K::Values},
        GridCase{"unknown_id",
                 {"slow=5"},
                 "--grid slow=5: parameter 'slow' is not declared by this strategy",
                 K::Values},
        GridCase{"int_range_with_fraction",
                 {"fast=5..9:0.5"},
                 "--grid fast=5..9:0.5: an int input's range is START..END or START..END:STEP in "
                 "whole numbers, e.g. 5..30:5",
                 K::Form},
        GridCase{
            "zero_step", {"fast=5..9:0"}, "--grid fast=5..9:0: the step must be positive", K::Form},
        GridCase{"downwards",
                 {"fast=9..5"},
                 "--grid fast=9..5: the range must run upwards: write the smaller end first",
                 K::Form},
        GridCase{"bool_range",
                 {"short=0..1"},
                 "--grid short=0..1: a range needs an int or float input; 'short' is bool: list "
                 "its values instead",
                 K::Form},
        GridCase{
            "empty_item", {"fast=5,,8"}, "--grid fast=5,,8: an empty value in the list", K::Form},
        GridCase{"listed_twice",
                 {"fast=5,05"},
                 "--grid fast=5,05: the value 5 is listed twice",
                 K::Form},
        GridCase{"swept_twice",
                 {"fast=5", "fast=6"},
                 "--grid fast=6: 'fast' is swept twice: give one --grid for it",
                 K::Form},
        GridCase{"also_fixed",
                 {"other=1"},
                 "--grid other=1: 'other' is also set by --param or the spec file: sweep it or "
                 "fix it, not both",
                 K::Form},
        GridCase{"over_the_limit_counted_not_built",
                 {"band=0.01..20:0.00000001", "fast=2..200"},
                 "--grid: the grid makes 397801000199 combinations (1999000001 x 199); a sweep "
                 "runs at most 100000: take fewer values or a larger step",
                 K::Form}),
    [](const auto& info) { return info.param.name; });

TEST(GridOption, NeedsAnIdAndAnEqualsSign) {
    EXPECT_FALSE(parse_grid_option("fast"));
    EXPECT_FALSE(parse_grid_option("=5"));
    auto option = parse_grid_option("fast=a=b");
    ASSERT_TRUE(option);
    EXPECT_EQ(option->spec, "a=b");
}

// The last axis moves fastest, as nested loops in the order of the options.
TEST(GridCombinations, CrossProductInOptionOrder) {
    std::vector<GridAxis> axes = {
        {"a", {ParamValue{std::int64_t{1}}, ParamValue{std::int64_t{2}}}},
        {"b", {ParamValue{true}, ParamValue{false}, ParamValue{std::string("x")}}}};
    ASSERT_EQ(combination_count(axes), 6u);
    std::vector<std::string> seen;
    for (std::uint64_t i = 0; i < 6; ++i) {
        const auto values = combination_values(axes, i);
        seen.push_back(param_text(values[0]) + "/" + param_text(values[1]));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1/true", "1/false", "1/x", "2/true", "2/false", "2/x"}));
}

}  // namespace
}  // namespace quillmar
