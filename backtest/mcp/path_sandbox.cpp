#include "backtest/mcp/path_sandbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace quillmar {

namespace fs = std::filesystem;

namespace {

std::string quoted(std::string_view field, std::string_view given) {
    return std::string(field) + " '" + std::string(given) + "'";
}

// A path text the file system would read differently from the client: empty, or cut at a NUL.
std::expected<void, std::string> check_text(std::string_view field, std::string_view given) {
    if (given.empty()) return std::unexpected(std::string(field) + " is empty");
    if (given.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string(field) + " holds a NUL character");
    }
    return {};
}

}  // namespace

std::expected<PathSandbox, std::string> PathSandbox::open(const fs::path& root) {
    std::error_code error;
    fs::path resolved = fs::canonical(root, error);
    if (error) return std::unexpected("root folder " + root.string() + ": " + error.message());
    if (!fs::is_directory(resolved, error)) {
        return std::unexpected("root folder " + root.string() + " is not a folder");
    }
    return PathSandbox(std::move(resolved));
}

bool PathSandbox::holds(const fs::path& resolved) const {
    return std::mismatch(root_.begin(), root_.end(), resolved.begin(), resolved.end()).first ==
           root_.end();
}

std::string PathSandbox::outside(std::string_view field, std::string_view given) const {
    return quoted(field, given) + " resolves outside the root folder " + root_.string() +
           ": tools read and write only inside --root, after following symlinks";
}

std::expected<fs::path, std::string> PathSandbox::file_to_read(std::string_view field,
                                                               std::string_view given) const {
    if (auto text = check_text(field, given); !text) return std::unexpected(text.error());
    const fs::path full = root_ / fs::path(given);
    std::error_code error;
    // Outside first, so that a refusal never tells whether a file outside the root exists.
    if (const fs::path reached = fs::weakly_canonical(full, error); !error && !holds(reached)) {
        return std::unexpected(outside(field, given));
    }
    const fs::path resolved = fs::canonical(full, error);
    if (error) return std::unexpected(quoted(field, given) + ": " + error.message());
    if (!holds(resolved)) return std::unexpected(outside(field, given));
    // A pipe or a device would block the read or never end it.
    if (!fs::is_regular_file(resolved, error)) {
        return std::unexpected(quoted(field, given) + " is not a regular file");
    }
    return resolved;
}

std::expected<fs::path, std::string> PathSandbox::file_to_write(std::string_view field,
                                                                std::string_view given) const {
    if (auto text = check_text(field, given); !text) return std::unexpected(text.error());
    const fs::path full = root_ / fs::path(given);
    const fs::path name = full.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(quoted(field, given) + " names a folder, not a file");
    }
    std::error_code error;
    const fs::path folder = fs::canonical(full.parent_path(), error);
    if (error) {
        return std::unexpected(quoted(field, given) +
                               ": its folder cannot be used: " + error.message());
    }
    if (!holds(folder)) return std::unexpected(outside(field, given));
    fs::path target = folder / name;
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return std::unexpected(
            quoted(field, given) +
            " exists and is not a regular file; only regular files are replaced");
    }
    return target;
}

}  // namespace quillmar
