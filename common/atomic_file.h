// A file that appears whole or not at all: written to a temporary file in the destination's
// folder and renamed over the destination only once it is complete, so an existing file is
// replaced only by a complete one and a failure or a kill leaves no half-written file behind.
// The folder is held open from the start: the temporary file is created and renamed in that
// folder even when its path is renamed or swapped for a link in between.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/open_beneath.h"

namespace quillmar {

class AtomicFile {
  public:
    // Opens the folder of `path` and checks that the destination may be replaced: it is new or
    // a regular file (a folder, a link, a device or a FIFO there is refused). No temporary file
    // exists before `stream`, so a check done before a long piece of work leaves nothing behind.
    static std::expected<AtomicFile, std::string> create(const std::string& path);
    // The same for the file `name` of the open folder `folder` (kept open by the object);
    // `shown` names it in messages.
    static std::expected<AtomicFile, std::string> create_in(int folder, std::string name,
                                                            std::string shown);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Without a commit, removes the temporary file.
    ~AtomicFile();

    // Where the content goes until `commit`: the temporary file, created at the first call.
    // Fails, with a message naming the destination, when it cannot be created.
    std::expected<std::FILE*, std::string> stream();

    // Flushes, syncs and closes the temporary file and renames it to the destination. On any
    // failure (a write error seen on the stream included) the temporary file is removed and the
    // destination is left as it was.
    std::expected<void, std::string> commit();

  private:
    AtomicFile(FileDescriptor folder, std::string name, std::string shown)
        : folder_(std::move(folder)), name_(std::move(name)), shown_(std::move(shown)) {}
    void discard();

    FileDescriptor folder_;
    std::string name_;       // the destination in folder_
    std::string shown_;      // the destination as messages name it
    std::string temporary_;  // in folder_, once created
    std::FILE* stream_ = nullptr;
    int fd_ = -1;  // the temporary file's, closed with stream_
    bool committed_ = false;
};

// Writes `bytes` to `path` as one AtomicFile. On failure the destination is untouched, the
// temporary file is removed and the error names the path.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);
// The same through an AtomicFile already checked.
std::expected<void, std::string> write_file_atomically(AtomicFile& file, std::string_view bytes);

// The temporary name beside `name`: hidden, at most 255 bytes whatever the length of `name`
// (its start, cut at a character, then a dot and `random`, six letters or digits).
std::string temporary_name(std::string_view name, std::string_view random);

}  // namespace quillmar
