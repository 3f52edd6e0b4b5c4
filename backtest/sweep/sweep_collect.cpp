#include "backtest/sweep/sweep_collect.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "backtest/report/report_reader.h"
#include "common/json/json_reader.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct PlannedCombination {
    std::string key;
    std::vector<ParamValue> values;
};

struct Plan {
    std::vector<std::string> ids;
    std::vector<PlannedCombination> combinations;
};

std::optional<ParamValue> param_value_of(const Json& item) {
    if (!item.is_object() || !item.contains("type") || !item.contains("value")) return std::nullopt;
    const Json& type = item["type"];
    const Json& value = item["value"];
    if (type == "float" && value.is_number()) return ParamValue{value.get<double>()};
    if (type == "int" && value.is_number_integer() &&
        (!value.is_number_unsigned() ||
         value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
        return ParamValue{value.get<std::int64_t>()};
    }
    if (type == "bool" && value.is_boolean()) return ParamValue{value.get<bool>()};
    if (type == "text" && value.is_string()) return ParamValue{value.get<std::string>()};
    return std::nullopt;
}

std::expected<Plan, SweepError> read_plan(const fs::path& dir) {
    const fs::path path = dir / "plan.json";
    auto broken = [&](std::string_view why) {
        return std::unexpected(
            SweepError{SweepError::Kind::Unusable, path.string() + ": " + std::string(why)});
    };
    std::ifstream file(path, std::ios::binary);
    if (!file) return broken("cannot be read; is this a folder written by `sweep --plan`?");
    std::stringstream text;
    text << file.rdbuf();
    auto root = json::read_json(text.str());
    if (!root) return broken(root.error());
    if (!root->is_object() || root->value("plan", "") != "quillmar-sweep" ||
        root->value("version", 0) != 1 || !(*root)["inputs"].is_array() ||
        !(*root)["combinations"].is_array()) {
        return broken("not a sweep plan of this version");
    }
    Plan plan;
    for (const Json& id : (*root)["inputs"]) {
        if (!id.is_string()) return broken("inputs: expected the ids as strings");
        plan.ids.push_back(id.get<std::string>());
    }
    std::set<std::string> keys;
    for (const Json& item : (*root)["combinations"]) {
        if (!item.is_object() || !item["key"].is_string() || !item["params"].is_object()) {
            return broken("combinations: expected {\"key\", \"params\"}");
        }
        PlannedCombination combination;
        combination.key = item["key"].get<std::string>();
        if (combination.key.empty() || combination.key.find('/') != std::string::npos ||
            combination.key.starts_with('.') || !keys.insert(combination.key).second) {
            return broken("combinations: a key is empty, a path or given twice");
        }
        for (const std::string& id : plan.ids) {
            const Json& params = item["params"];
            auto value = params.contains(id) ? param_value_of(params[id]) : std::nullopt;
            if (!value) return broken("combination " + combination.key + ": no value for " + id);
            combination.values.push_back(std::move(*value));
        }
        plan.combinations.push_back(std::move(combination));
    }
    return plan;
}

}  // namespace

std::expected<CollectedSweep, SweepError> collect_sweep(const fs::path& dir,
                                                        const SweepSort& sort) {
    auto plan = read_plan(dir);
    if (!plan) return std::unexpected(plan.error());

    CollectedSweep collected;
    SweepResult& result = collected.result;
    result.input_ids = plan->ids;
    result.combinations = plan->combinations.size();
    result.sort = sort;
    // Only the metrics are wanted: the large ledgers are checked and dropped as they stream by.
    ReportReadOptions lean;
    lean.keep_orders = false;
    lean.keep_curves = false;
    std::set<std::string> planned;
    for (std::uint64_t index = 0; index < plan->combinations.size(); ++index) {
        PlannedCombination& combination = plan->combinations[index];
        const std::string file_name = combination.key + ".json";
        planned.insert(file_name);
        const fs::path path = dir / "results" / file_name;
        std::error_code error;
        if (!fs::exists(path, error)) {
            collected.problems.push_back(combination.key + ": no result (results/" + file_name +
                                         " is missing); run its line of jobs.txt");
            continue;
        }
        auto read = read_report_file(path, lean);
        if (!read) {
            collected.problems.push_back(combination.key + ": broken result: " + read.error());
            continue;
        }
        if (read->report.status == RunStatus::Canceled) {
            collected.problems.push_back(combination.key +
                                         ": the run was canceled; run its line of jobs.txt again");
            continue;
        }
        result.rows.push_back(sweep_row(index, std::move(combination.values), read->report));
    }
    // A result the plan does not name is listed too: it may be a renamed or stray file.
    std::vector<std::string> strays;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir / "results", error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".json" && !planned.contains(name)) strays.push_back(name);
    }
    std::sort(strays.begin(), strays.end());
    for (const std::string& name : strays) {
        collected.problems.push_back(name + ": a result the plan does not name; left out");
    }
    result.complete = result.rows.size() == result.combinations;
    sort_sweep_rows(result.rows, result.sort);
    return collected;
}

}  // namespace quillmar
