/*
 * Builds the new content under a hidden temporary name and gives it the destination's name only at
 * the end. The open stream marks work still pending: `create` opens it, the caller writes through
 * it, and `commit` closes it and renames the file. While it is set, the destructor discards the
 * temporary file, so an early return needs no cleanup of its own.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/os_error.h"

namespace quillmar {
namespace {

// The process's umask, read without changing it (umask() would set it, racing other threads).
mode_t current_umask() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 022;
    char line[256];
    // Stays in force when no line matches; a new file then gets 0666 & ~022 = 0644.
    mode_t mask = 022;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

// The mode a new file would get from the process's umask; an existing file keeps its own.
mode_t mode_for(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
    return 0666 & ~current_umask();
}

}  // namespace

std::expected<AtomicFile, std::string> AtomicFile::create(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        return std::unexpected(path + ": is a folder");
    }
    const std::size_t slash = path.find_last_of('/');
    // For "out/run.json" the folder is "out/" and the pattern "out/.run.json.XXXXXX"; a bare name
    // leaves the folder empty, so the temporary file lands in the working directory.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "." + name + ".XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::unexpected(path + ": cannot write: " + os_error_text(errno));
    temporary.assign(pattern.data());
    ::fchmod(fd, mode_for(path));
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        // Saved first, because the cleanup calls can overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(path + ": cannot write: " + os_error_text(error));
    }
    return AtomicFile(path, std::move(temporary), stream);
}

// Nulling the source's stream keeps its destructor from deleting the file that the new object now
// owns.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      stream_(std::exchange(other.stream_, nullptr)) {}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() {
    if (stream_ == nullptr) return;
    std::fclose(stream_);
    stream_ = nullptr;
    ::unlink(temporary_.c_str());
}

std::expected<void, std::string> AtomicFile::commit() {
    if (stream_ == nullptr) return std::unexpected(path_ + ": already written");
    int error = 0;
    // ferror also catches an earlier failed write that the caller ignored; EIO stands in when
    // errno holds nothing.
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno != 0 ? errno : EIO;
    // Must precede the rename, or a crash could leave the final name on data that never reached
    // the disk.
    if (error == 0 && ::fsync(::fileno(stream_)) != 0) error = errno;
    const int closed = std::fclose(stream_);
    // Cleared on failure too, so the destructor cannot close the stream twice.
    stream_ = nullptr;
    if (error == 0 && closed != 0) error = errno;
    if (error == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary_.c_str());
        return std::unexpected(path_ + ": cannot write: " + os_error_text(error));
    }
    return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
    auto file = AtomicFile::create(path.string());
    if (!file) return std::unexpected(file.error());
    if (std::fwrite(bytes.data(), 1, bytes.size(), file->stream()) != bytes.size()) {
        return std::unexpected(path.string() + ": cannot write: " + os_error_text(errno));
    }
    return file->commit();
}

}  // namespace quillmar
