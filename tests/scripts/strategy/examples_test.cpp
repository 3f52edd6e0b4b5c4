#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scripts/strategy/inspection.h"
#include "tests/test_paths.h"

namespace quillmar {
namespace {

// Examples are documentation that runs: each one must pass inspection cleanly.
TEST(Examples, EveryExampleStrategyInspectsWithoutErrors) {
    int seen = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(test_paths::kSourceDir) + "/examples")) {
        if (entry.path().extension() != ".lua") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        auto inspection = inspect_strategy(text.str(), ScriptLimits{});
        EXPECT_TRUE(inspection.diagnostics.empty()) << entry.path() << "\n"
                                                    << inspection_document(inspection);
        ++seen;
    }
    EXPECT_GE(seen, 2);
}

// The README's strategy is an example too.
TEST(Examples, ReadmeStrategyInspectsWithoutErrors) {
    std::ifstream file(std::string(test_paths::kSourceDir) + "/README.md", std::ios::binary);
    std::string line, source;
    bool inside = false;
    while (std::getline(file, line)) {
        if (line.starts_with("```")) {
            if (inside) break;
            inside = line == "```lua";
            continue;
        }
        if (inside) source += line + "\n";
    }
    ASSERT_FALSE(source.empty());
    auto inspection = inspect_strategy(source, ScriptLimits{});
    EXPECT_TRUE(inspection.diagnostics.empty()) << inspection_document(inspection);
}

TEST(Examples, InputsExampleDeclaresOneInputOfEachKind) {
    std::ifstream file(std::string(test_paths::kSourceDir) + "/examples/inputs.lua",
                       std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto inspection = inspect_strategy(text.str(), ScriptLimits{});
    ASSERT_EQ(inspection.manifest.inputs.size(), 3u);
    EXPECT_EQ(inspection.manifest.inputs[0].kind, InputKind::Float);
    EXPECT_EQ(inspection.manifest.inputs[1].kind, InputKind::Int);
    EXPECT_EQ(inspection.manifest.inputs[2].kind, InputKind::Bool);
}

}  // namespace
}  // namespace quillmar
