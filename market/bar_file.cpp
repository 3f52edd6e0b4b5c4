#include "market/bar_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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

// Compares without regard to ASCII case, provided extension is lower case. A name that is nothing
// but the extension doesn't match, so ".csv" keeps its name.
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
    // Repeats until a pass strips nothing: "a.csv.gz" loses both endings in one pass, but
    // "a.gz.csv" needs a second pass for ".gz".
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

// The pieces of a file as zlib reads them (decompressed, or as they are), and their SHA-256.
// Read ahead, the pieces are read and hashed on a thread of their own, at most kPiecesAhead
// before the one the caller holds; otherwise, or where no thread can be started, each is read
// when asked for. Either way the caller sees the same pieces and the same end.
class PieceStream {
  public:
    PieceStream(gzFile file, const std::string& name, bool read_ahead) : file_(file), name_(name) {
        buffers_[0].resize(kPieceBytes);
        if (!read_ahead) return;
        for (std::size_t i = 0; i < kPiecesAhead; ++i) {
            buffers_[i].resize(kPieceBytes);
            free_.push_back(i);
        }
        try {
            reader_ = std::jthread([this] { read_ahead_all(); });
        } catch (const std::system_error&) {
            free_.clear();
        }
    }
    PieceStream(const PieceStream&) = delete;
    PieceStream& operator=(const PieceStream&) = delete;
    ~PieceStream() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
    }

    // The next piece, valid until the next call; empty at the end of the file or at an error.
    std::string_view next() {
        if (!reader_.joinable()) {
            const std::size_t got = read_piece(buffers_[0]);
            return std::string_view(buffers_[0].data(), got);
        }
        std::unique_lock lock(mutex_);
        if (held_) free_.push_back(*held_);
        held_.reset();
        changed_.notify_all();
        changed_.wait(lock, [this] { return !filled_.empty() || ended_; });
        if (filled_.empty()) return {};
        const auto [index, size] = filled_.front();
        filled_.pop_front();
        held_ = index;
        return std::string_view(buffers_[index].data(), size);
    }

    // Whether the file is read as it is (not gzip data); known once a piece has been read.
    bool direct() const { return direct_; }
    // After the last piece: what ended the reading, when it was not the end of the file.
    const std::optional<std::string>& failure() const { return failure_; }
    std::string sha256() const { return hash_.hex(); }

  private:
    static constexpr std::size_t kPiecesAhead = 3;

    // One piece into `buffer`, hashed; 0 at the end, which is then told.
    std::size_t read_piece(std::vector<char>& buffer) {
        const int got = gzread(file_, buffer.data(), kPieceBytes);
        if (got <= 0) {
            failure_ = reading_failure();
            return 0;
        }
        // Once, before the first piece is handed over: the caller reads it after that.
        if (pieces_read_++ == 0) direct_ = gzdirect(file_) == 1;
        hash_.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        return static_cast<std::size_t>(got);
    }

    std::optional<std::string> reading_failure() const {
        int error = Z_OK;
        const char* message = gzerror(file_, &error);
        if (error == Z_ERRNO) return name_ + ": cannot read: " + os_error_text(errno);
        if (error != Z_OK) {
            return name_ + ": the compressed data is damaged or cut off (" + std::string(message) +
                   ")";
        }
        return std::nullopt;
    }

    void read_ahead_all() {
        while (true) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !free_.empty() || stop_; });
                if (stop_) return;
                index = free_.front();
                free_.pop_front();
            }
            const std::size_t got = read_piece(buffers_[index]);
            {
                const std::lock_guard lock(mutex_);
                if (got == 0) {
                    ended_ = true;
                } else {
                    filled_.emplace_back(index, got);
                }
            }
            changed_.notify_all();
            if (got == 0) return;
        }
    }

    gzFile file_;
    const std::string& name_;
    std::array<std::vector<char>, kPiecesAhead> buffers_;
    Sha256 hash_;
    bool direct_ = false;
    std::uint64_t pieces_read_ = 0;  // by the thread that reads
    std::optional<std::string> failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;                            // buffers the reader may fill
    std::deque<std::pair<std::size_t, std::size_t>> filled_;  // buffer and size, in file order
    std::optional<std::size_t> held_;                         // the caller's current piece
    bool ended_ = false;
    bool stop_ = false;
    std::jthread reader_;  // last: joined before the rest is destroyed
};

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

    // A regular file never blocks, so it may be read ahead; a pipe is read only as it is parsed,
    // so that a bad line is told without waiting for input that may never come.
    PieceStream pieces(file.get(), name, S_ISREG(info.st_mode) && info.st_size >= kPieceBytes);
    BarCsvParser parser(name, options);
    bool first = true;
    for (std::string_view bytes = pieces.next(); !bytes.empty(); bytes = pieces.next()) {
        if (options.cancel != nullptr && options.cancel->load()) {
            return std::unexpected(std::string(kBarReadingCanceled));
        }
        // A plain regular file tells its size, so the bars can be allocated about once.
        if (first && pieces.direct() && S_ISREG(info.st_mode)) {
            parser.expect_total_bytes(static_cast<std::uint64_t>(info.st_size));
        }
        first = false;
        if (auto fed = parser.feed(bytes); !fed) {
            return std::unexpected(fed.error());
        }
    }
    if (pieces.failure()) return std::unexpected(*pieces.failure());
    auto table = parser.finish();
    if (table) table->sha256 = pieces.sha256();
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
