#include "backtest/cli/sweep_output_file.h"

#include <filesystem>

namespace quillmar {

std::expected<SweepOutputFile, std::string> SweepOutputFile::open(
    const std::optional<std::string>& path, const std::vector<std::string>& inputs) {
    SweepOutputFile output;
    if (!path) return output;
    auto format = sweep_file_format(*path);
    if (!format) return std::unexpected(format.error());
    for (const std::string& input : inputs) {
        std::error_code error;
        if (input != "-" && std::filesystem::equivalent(*path, input, error)) {
            return std::unexpected("--out " + *path +
                                   " is an input of this command; write the rows elsewhere");
        }
    }
    auto file = AtomicFile::create(*path);
    if (!file) return std::unexpected(file.error());
    output.path_ = path;
    output.file_.emplace(std::move(*file));
    output.format_ = *format;
    return output;
}

std::expected<void, std::string> SweepOutputFile::finish(const SweepResult& result, std::size_t top,
                                                         std::FILE* out) {
    if (file_) {
        const std::string text = sweep_file_text(format_, result);
        std::fwrite(text.data(), 1, text.size(), file_->stream());
        if (auto written = file_->commit(); !written) return std::unexpected(written.error());
    }
    const std::string table = sweep_top_table(result, top);
    std::fwrite(table.data(), 1, table.size(), out);
    std::fflush(out);
    return {};
}

}  // namespace quillmar
