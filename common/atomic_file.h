// A file that appears whole or not at all: written to a temporary file in the destination's
// folder and renamed over the destination only once it is complete, so an existing file is
// replaced only by a complete one and a failure or a kill leaves no half-written file behind.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmar {

class AtomicFile {
  public:
    // Creates the temporary file beside `path` (so the rename cannot cross file systems). Fails,
    // with a message naming `path`, when the folder cannot take it or `path` is a folder.
    static std::expected<AtomicFile, std::string> create(const std::string& path);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Without a commit, removes the temporary file.
    ~AtomicFile();

    // Where the content goes until `commit`.
    std::FILE* stream() const { return stream_; }

    // Flushes, syncs and closes the temporary file and renames it to the destination. On any
    // failure (a write error seen on the stream included) the temporary file is removed and the
    // destination is left as it was.
    std::expected<void, std::string> commit();

  private:
    AtomicFile(std::string path, std::string temporary, std::FILE* stream)
        : path_(std::move(path)), temporary_(std::move(temporary)), stream_(stream) {}
    void discard();

    std::string path_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

// Writes `bytes` to `path` as one AtomicFile. On failure the destination is untouched, the
// temporary file is removed and the error names the path.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace quillmar
