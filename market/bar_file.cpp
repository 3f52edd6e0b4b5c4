#include "market/bar_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "common/os_error.h"
#include "common/sha256.h"
#include "market/parallel_bar_reader.h"

namespace quillmar {
namespace {

constexpr unsigned kPieceBytes = 1U << 20;
constexpr unsigned kZlibBufferBytes = 1U << 18;

struct GzCloser {
    void operator()(gzFile file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<gzFile_s, GzCloser>;

bool has_extension(std::string_view name, std::string_view extension) {
    if (name.size() <= extension.size()) return false;
    const std::string_view tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != extension[i]) return false;
    }
    return true;
}

}  // namespace

std::string bar_file_display_name(std::string_view path) {
    return path == "-" ? std::string("standard input") : std::string(path);
}

std::string bar_file_stem(std::string_view path) {
    if (path == "-") return "stdin";
    const std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (std::string_view extension : {".gz", ".csv", ".tsv", ".txt"}) {
            if (has_extension(name, extension)) {
                name.remove_suffix(extension.size());
                stripped = true;
            }
        }
    }
    return std::string(name);
}

namespace {

// zlib's test: the two magic bytes of a gzip member; anything else is read as it is.
bool starts_as_gzip(int fd) {
    unsigned char magic[2] = {};
    return ::pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// Reads the bars from `fd`, which it owns.
std::expected<BarTable, std::string> read_owned_descriptor(int fd, const std::string& name,
                                                           const BarReadOptions& options) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::unexpected(name + ": is a folder, not a bar file");
    }
    // A large plain file is read in parts at once; whatever they cannot decide, the stream does.
    // Standard input redirected from a file may have been read into already: the stream goes on
    // from where it is, the parts would start at the beginning.
    const unsigned parts = S_ISREG(info.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0
                               ? bar_file_parts(static_cast<std::uint64_t>(info.st_size))
                               : 1;
    if (parts > 1 && !starts_as_gzip(fd)) {
        if (auto table = read_bars_in_parts(fd, static_cast<std::uint64_t>(info.st_size), name,
                                            options, parts)) {
            ::close(fd);
            return std::move(*table);
        }
    }
    GzFile file(gzdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return std::unexpected(name + ": cannot read: out of memory");
    }
    gzbuffer(file.get(), kZlibBufferBytes);

    BarCsvParser parser(name, options);
    Sha256 hash;
    std::vector<char> piece(kPieceBytes);
    bool first = true;
    while (true) {
        const int got = gzread(file.get(), piece.data(), kPieceBytes);
        if (got < 0) break;  // the error is read below
        if (got == 0) break;
        if (options.cancel != nullptr && options.cancel->load()) {
            return std::unexpected(std::string(kBarReadingCanceled));
        }
        // A plain regular file tells its size, so the bars can be allocated about once.
        if (first && gzdirect(file.get()) && S_ISREG(info.st_mode)) {
            parser.expect_total_bytes(static_cast<std::uint64_t>(info.st_size));
        }
        first = false;
        const std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
        hash.update(bytes);
        if (auto fed = parser.feed(bytes); !fed) {
            return std::unexpected(fed.error());
        }
    }
    int error = Z_OK;
    const char* message = gzerror(file.get(), &error);
    if (error == Z_ERRNO) return std::unexpected(name + ": cannot read: " + os_error_text(errno));
    if (error != Z_OK) {
        return std::unexpected(name + ": the compressed data is damaged or cut off (" +
                               std::string(message) + ")");
    }
    auto table = parser.finish();
    if (table) table->sha256 = hash.hex();
    return table;
}

}  // namespace

std::expected<BarTable, std::string> read_bar_file(const std::string& path,
                                                   const BarReadOptions& options) {
    const std::string name = bar_file_display_name(path);
    const int fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(name + ": cannot open: " + os_error_text(errno));
    return read_owned_descriptor(fd, name, options);
}

std::expected<BarTable, std::string> read_bar_descriptor(int fd, const std::string& name,
                                                         const BarReadOptions& options) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(name + ": cannot read: " + os_error_text(errno));
    ::lseek(copy, 0, SEEK_SET);  // from the start, however often the file is read
    return read_owned_descriptor(copy, name, options);
}

}  // namespace quillmar
