// The one folder the MCP server's tools may touch. Every path a client names is taken relative to
// the root (an absolute one as it is), resolved through its symlinks and accepted only when it
// ends inside the root, so neither `..` nor a link leads a tool anywhere else.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmar {

class PathSandbox {
  public:
    // The sandbox of `root` (resolved through its symlinks); fails when it is not a folder.
    static std::expected<PathSandbox, std::string> open(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return root_; }

    // The resolved path of an existing regular file inside the root that the tool argument
    // `field` names. Errors name the field, the path as given and the rule it breaks.
    std::expected<std::filesystem::path, std::string> file_to_read(std::string_view field,
                                                                   std::string_view given) const;

    // Where a file named by `field` is written: its folder must exist and resolve inside the root;
    // the file itself may be new or a regular file (a link or a folder there is refused, so the
    // write cannot land outside through it).
    std::expected<std::filesystem::path, std::string> file_to_write(std::string_view field,
                                                                    std::string_view given) const;

  private:
    explicit PathSandbox(std::filesystem::path root) : root_(std::move(root)) {}

    bool holds(const std::filesystem::path& resolved) const;
    std::string outside(std::string_view field, std::string_view given) const;

    std::filesystem::path root_;
};

}  // namespace quillmar
