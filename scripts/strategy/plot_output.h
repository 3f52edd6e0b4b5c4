// What a strategy draws during one hook call: plot points and log lines, as the script host
// collects them for the engine. The host's `ctx.plot` and `ctx.log` bindings convert their script
// arguments, check the plot id, and call `append_plot_point` and `append_log_line`; the engine
// turns the points into series of the render model.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// Where a drawing goes: the primary chart, the main price pane, or a named sub-pane.
struct RenderTarget {
    enum class Kind { Primary, Main, Subplot };
    Kind kind = Kind::Main;
    std::string pane_id;  // Subplot only

    friend bool operator==(const RenderTarget&, const RenderTarget&) = default;
};

// One `ctx.plot` call.
struct PlotPoint {
    std::string id;
    std::optional<double> value;  // absent when the script plotted nil
    std::string color;
    RenderTarget target;
};

inline constexpr std::size_t kMaxLogLinesPerCall = 200;
inline constexpr std::size_t kMaxLogLineChars = 2000;

// The plot point of `ctx.plot(id, value, options)` once the binding has read its arguments:
// `value` already converted to a float (absent for nil), `color_option` and `target_option` set
// only when the options' `color` / `target` are strings. Fails with the fixed identifier message
// when `id` is not 1-128 ASCII letters, digits, '.', '_' or '-'.
std::expected<PlotPoint, std::string> make_plot_point(
    std::string_view id, std::optional<double> value, std::optional<std::string_view> color_option,
    std::optional<std::string_view> target_option);

// Appends that point to `points`, `id` already checked.
void append_plot_point(std::vector<PlotPoint>& points, std::string_view id,
                       std::optional<double> value, std::optional<std::string_view> color_option,
                       std::optional<std::string_view> target_option);

// `ctx.log(message)`: appends the first 2000 Unicode scalar values of `message` while `logs` holds
// fewer than 200 lines; otherwise does nothing. Never fails.
void append_log_line(std::vector<std::string>& logs, std::string_view message);

}  // namespace quillmar
