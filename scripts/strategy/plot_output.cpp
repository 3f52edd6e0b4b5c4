#include "scripts/strategy/plot_output.h"

#include "scripts/strategy/identifiers.h"

namespace quillmar {
namespace {

constexpr std::string_view kDefaultPlotColor = "#4FC3F7";
constexpr std::string_view kSubplotPane = "strategy";

bool is_utf8_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte length of the first `max_chars` characters; a character starts at every byte that is not
// a UTF-8 continuation byte.
std::size_t prefix_bytes(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation(text[i])) continue;
        if (chars == max_chars) return i;
        ++chars;
    }
    return text.size();
}

RenderTarget plot_target(std::optional<std::string_view> target_option) {
    if (target_option == std::optional<std::string_view>("subplot"))
        return RenderTarget{RenderTarget::Kind::Subplot, std::string(kSubplotPane)};
    return RenderTarget{RenderTarget::Kind::Main, {}};
}

}  // namespace

void append_plot_point(std::vector<PlotPoint>& points, std::string_view id,
                       std::optional<double> value, std::optional<std::string_view> color_option,
                       std::optional<std::string_view> target_option) {
    // Built in place: a point made and then moved in costs as much again.
    points.emplace_back(std::string(id), value,
                        std::string(color_option.value_or(kDefaultPlotColor)),
                        plot_target(target_option));
}

std::expected<PlotPoint, std::string> make_plot_point(
    std::string_view id, std::optional<double> value, std::optional<std::string_view> color_option,
    std::optional<std::string_view> target_option) {
    if (!is_valid_output_id(id)) return std::unexpected(kBadOutputIdMessage);
    return PlotPoint{std::string(id), value, std::string(color_option.value_or(kDefaultPlotColor)),
                     plot_target(target_option)};
}

void append_log_line(std::vector<std::string>& logs, std::string_view message) {
    if (logs.size() >= kMaxLogLinesPerCall) return;
    logs.emplace_back(message.substr(0, prefix_bytes(message, kMaxLogLineChars)));
}

}  // namespace quillmar
