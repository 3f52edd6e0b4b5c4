#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "common/os_error.h"
#include "common/output_guard.h"

namespace quillmar {
namespace {

// The longest file name Linux file systems take.
constexpr std::size_t kMaxNameBytes = 255;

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

// Refuses a destination that exists and is not a regular file: it would be replaced, and a
// link would be replaced instead of the file it names.
std::expected<void, std::string> check_destination(int folder, const std::string& name,
                                                   const std::string& shown) {
    struct stat existing {};
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return std::unexpected(shown + ": cannot write: " + os_error_text(errno));
    } else if (S_ISDIR(existing.st_mode)) {
        return std::unexpected(shown + ": is a folder");
    } else if (const std::string_view kind = special_file_kind(existing.st_mode); !kind.empty()) {
        return std::unexpected(shown + ": exists and is " + std::string(kind) +
                               ", not a regular file; only a regular file is replaced");
    }
    // So that a folder that cannot take the file fails before the work, not after it.
    if (::faccessat(folder, ".", W_OK, AT_EACCESS) != 0) {
        return std::unexpected(shown + ": cannot write: " + os_error_text(errno));
    }
    return {};
}

// What the stream of a temporary file writes through: every byte to the file, and the file's
// pages handed to the disk every few megabytes, so that the sync at the commit waits for little
// more than the last of them.
struct FileSink {
    static constexpr off_t kWritebackBytes = off_t{8} << 20;
    int fd = -1;
    off_t written = 0;
    off_t handed = 0;  // the pages before this offset are on their way to the disk
};

ssize_t write_to_file(void* cookie, const char* data, std::size_t size) {
    auto* sink = static_cast<FileSink*>(cookie);
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::write(sink->fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return -1;  // errno tells the commit why
        done += static_cast<std::size_t>(wrote);
        sink->written += wrote;
    }
    if (sink->written - sink->handed >= FileSink::kWritebackBytes) {
        // Only starts the write-out; the commit's fsync still waits for it and reports errors.
        ::sync_file_range(sink->fd, sink->handed, sink->written - sink->handed,
                          SYNC_FILE_RANGE_WRITE);
        sink->handed = sink->written;
    }
    return static_cast<ssize_t>(size);
}

int close_file(void* cookie) {
    const std::unique_ptr<FileSink> sink(static_cast<FileSink*>(cookie));
    return ::close(sink->fd);
}

std::string random_letters() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only a name: a clash is retried, so a weak source costs nothing but tries.
        const auto seed = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::clock());
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
        }
    }
    std::string letters;
    for (unsigned char byte : bytes) letters += kLetters[byte % (sizeof kLetters - 1)];
    return letters;
}

}  // namespace

std::string temporary_name(std::string_view name, std::string_view random) {
    // "." + start + "." + random
    const std::size_t room = kMaxNameBytes - 2 - random.size();
    std::size_t keep = std::min(name.size(), room);
    // Never cut a UTF-8 sequence: step back over continuation bytes.
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    std::string temporary = ".";
    temporary += name.substr(0, keep);
    temporary += '.';
    temporary += random;
    return temporary;
}

std::expected<AtomicFile, std::string> AtomicFile::create(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder_path =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(path + ": is a folder");
    }
    // O_PATH: a folder the user may write but not list still takes the file.
    const int folder = ::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::unexpected(path + ": cannot write: " + os_error_text(errno));
    FileDescriptor held(folder);
    if (auto usable = check_destination(folder, name, path); !usable) {
        return std::unexpected(usable.error());
    }
    return AtomicFile(std::move(held), std::move(name), path);
}

std::expected<AtomicFile, std::string> AtomicFile::create_in(int folder, std::string name,
                                                             std::string shown) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(shown + ": cannot write: " + os_error_text(errno));
    FileDescriptor held(copy);
    if (auto usable = check_destination(copy, name, shown); !usable) {
        return std::unexpected(usable.error());
    }
    return AtomicFile(std::move(held), std::move(name), std::move(shown));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)),
      temporary_(std::move(other.temporary_)),
      stream_(std::exchange(other.stream_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(other.committed_) {}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() {
    if (stream_ == nullptr) return;
    std::fclose(stream_);
    stream_ = nullptr;
    fd_ = -1;
    ::unlinkat(folder_.get(), temporary_.c_str(), 0);
}

std::expected<std::FILE*, std::string> AtomicFile::stream() {
    if (stream_ != nullptr) return stream_;
    if (committed_ || !folder_.valid()) return std::unexpected(shown_ + ": already written");
    // An existing file keeps its mode; a new one gets the umask's.
    struct stat existing {};
    const mode_t mode =
        ::fstatat(folder_.get(), name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(existing.st_mode)
            ? existing.st_mode & 07777
            : 0666 & ~current_umask();
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary_ = temporary_name(name_, random_letters());
        fd = ::openat(folder_.get(), temporary_.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(shown_ + ": cannot write: " + os_error_text(errno));
    ::fchmod(fd, mode);
    auto sink = std::make_unique<FileSink>();
    sink->fd = fd;
    cookie_io_functions_t functions{};
    functions.write = write_to_file;
    functions.close = close_file;
    stream_ = ::fopencookie(sink.get(), "w", functions);
    if (stream_ == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
        return std::unexpected(shown_ + ": cannot write: " + os_error_text(error));
    }
    sink.release();  // the stream's now: closing it closes the file
    fd_ = fd;
    return stream_;
}

std::expected<void, std::string> AtomicFile::commit() {
    if (committed_) return std::unexpected(shown_ + ": already written");
    if (stream_ == nullptr) {
        // Nothing was written: the destination becomes an empty file.
        if (auto opened = stream(); !opened) return std::unexpected(opened.error());
    }
    int error = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno != 0 ? errno : EIO;
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    fd_ = -1;
    committed_ = true;
    if (error == 0 && closed != 0) error = errno;
    // Checked again at the last moment: what took the destination's place since is not replaced.
    std::expected<void, std::string> usable;
    if (error == 0) usable = check_destination(folder_.get(), name_, shown_);
    if (error == 0 && usable &&
        ::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0 || !usable) {
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
        if (!usable) return usable;
        return std::unexpected(shown_ + ": cannot write: " + os_error_text(error));
    }
    return {};
}

std::expected<void, std::string> write_file_atomically(AtomicFile& file, std::string_view bytes) {
    auto stream = file.stream();
    if (!stream) return std::unexpected(stream.error());
    std::fwrite(bytes.data(), 1, bytes.size(), *stream);  // a failure is seen by commit
    return file.commit();
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
    auto file = AtomicFile::create(path.string());
    if (!file) return std::unexpected(file.error());
    return write_file_atomically(*file, bytes);
}

}  // namespace quillmar
