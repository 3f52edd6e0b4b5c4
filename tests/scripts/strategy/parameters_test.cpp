/*
 * Follows supplied parameter values from checking to lookup maps. resolve_params compares them
 * with the manifest's declared inputs and returns one diagnostic per rejected id, or none when
 * they fit. resolved_param_maps then splits values by the type they hold into numeric and text
 * maps, and merged_param_maps lays that result over the manifest defaults.
 */
#include "scripts/strategy/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmar {
namespace {

// The label repeats the id, and a bound passed as nullopt leaves that side of the range open.
StrategyInput input(std::string id, InputKind kind, ParamValue default_value,
                    std::optional<double> min, std::optional<double> max) {
    StrategyInput in;
    in.id = id;
    in.label = id;
    in.kind = kind;
    in.default_value = std::move(default_value);
    in.min = min;
    in.max = max;
    return in;
}

StrategyManifest manifest_with_inputs() {
    StrategyManifest manifest;
    manifest.inputs = {input("len", InputKind::Int, {std::int64_t{14}}, 1.0, 200.0),
                       input("mult", InputKind::Float, {2.5}, 0.0, 10.0),
                       input("on", InputKind::Bool, {true}, 0.0, 1.0),
                       input("free", InputKind::Float, {1.0}, std::nullopt, std::nullopt)};
    return manifest;
}

// Flattens each diagnostic to "code | message" so that a whole list, order included, compares in
// one check; phase and severity must be the same for all and are checked on the way.
std::vector<std::string> messages(const std::vector<Diagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics) {
        EXPECT_EQ(d.phase, DiagnosticPhase::Manifest);
        EXPECT_EQ(d.severity, DiagnosticSeverity::Error);
        out.push_back(d.code + " | " + d.message);
    }
    return out;
}

TEST(ResolveParams, AcceptsFittingValuesAndBoundaries) {
    const auto manifest = manifest_with_inputs();
    EXPECT_TRUE(resolve_params(manifest, {}).empty());
    // A value of 1 sits exactly on the minimum of len, and -1e300 passes because free declares no
    // bounds.
    const ParamValueMap fitting = {{"len", {std::int64_t{1}}},
                                   {"mult", {std::int64_t{3}}},  // int widened for a float input
                                   {"on", {false}},
                                   {"free", {-1e300}}};
    EXPECT_TRUE(resolve_params(manifest, fitting).empty());
    // Upper bounds are inclusive too: 10.0 for mult and 200 for len.
    EXPECT_TRUE(resolve_params(manifest, {{"mult", {10.0}}, {"len", {std::int64_t{200}}}}).empty());
}

TEST(ResolveParams, ReportsEveryRejectedParameterInIdOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The ids are listed out of order to show that the report sorts them. Whole-number doubles do
    // not narrow, so 3.0 fails for the Int input, and NaN is a range error even though free has no
    // bounds.
    const ParamValueMap supplied = {
        {"zeta", {1.0}},  {"alpha", {1.0}}, {"len", {3.0}},
        {"mult", {true}}, {"on", {1.0}},    {"free", {nan}},
    };
    EXPECT_EQ(messages(resolve_params(manifest_with_inputs(), supplied)),
              (std::vector<std::string>{
                  "strategy.param.unknown | parameter 'alpha' is not declared by this strategy",
                  "strategy.param.range | parameter 'free' is outside its declared range",
                  "strategy.param.type | parameter 'len' does not match input type Int",
                  "strategy.param.type | parameter 'mult' does not match input type Float",
                  "strategy.param.type | parameter 'on' does not match input type Bool",
                  "strategy.param.unknown | parameter 'zeta' is not declared by this strategy",
              }));
    // Infinity is refused for the unbounded input as well, so only finite numbers pass.
    EXPECT_EQ(messages(resolve_params(manifest_with_inputs(), {{"mult", {10.5}}, {"free", {inf}}})),
              (std::vector<std::string>{
                  "strategy.param.range | parameter 'free' is outside its declared range",
                  "strategy.param.range | parameter 'mult' is outside its declared range"}));
}

TEST(ParamMapsFromValues, ConvertByVariantAndOverlayDefaults) {
    const ParamValueMap supplied = {{"mult", {std::int64_t{3}}},
                                    {"t", {std::string("x")}},
                                    {"list", {std::vector<std::string>{"a", "b\"c"}}},
                                    {"bad", {std::vector<std::string>{"\xff"}}}};
    // A list becomes JSON array text with its quotes escaped, while a list holding the byte 0xff,
    // which is not valid UTF-8, becomes an empty array.
    const ParamMaps resolved = resolved_param_maps(supplied);
    EXPECT_EQ(resolved.numeric.at("mult"), 3.0);
    EXPECT_EQ(resolved.text.at("t"), "x");
    EXPECT_EQ(resolved.text.at("list"), R"(["a","b\"c"])");
    EXPECT_EQ(resolved.text.at("bad"), "[]");

    // The supplied 3 replaces the default 2.5 of mult, len and on keep their defaults (true stored
    // as 1.0), and t survives although the manifest does not declare it.
    const ParamMaps merged = merged_param_maps(manifest_with_inputs(), resolved);
    EXPECT_EQ(merged.numeric.at("len"), 14.0);
    EXPECT_EQ(merged.numeric.at("mult"), 3.0);
    EXPECT_EQ(merged.numeric.at("on"), 1.0);
    EXPECT_EQ(merged.text.at("t"), "x");
}

}  // namespace
}  // namespace quillmar
