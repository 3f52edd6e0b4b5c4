#include "market/parallel_bar_reader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/prefault.h"
#include "common/sha256.h"

namespace quillmar {
namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr unsigned kMostParts = 4;  // the machine is shared: a few threads take most of the gain
constexpr std::uint64_t kLeastPartBytes = std::uint64_t{4} << 20;
// Time, open, high, low, close and volume, a character each, and the five delimiters between.
constexpr std::size_t kShortestBarLine = 11;

// Exactly `size` bytes at `offset`; false on an error or a file that ended early.
bool read_at(int fd, std::uint64_t offset, char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// A run of whole lines: it starts at a line's start and ends after a newline or at the end.
struct Part {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The start of the first line that begins at or after `offset` (in (from, size)). None when no
// newline comes within a line's greatest length: that file is the streaming reader's to refuse.
std::optional<std::uint64_t> line_start_from(int fd, std::uint64_t offset, std::uint64_t size,
                                             std::span<char> buffer) {
    const std::uint64_t from = offset - 1;  // a newline just before `offset` makes it a start
    const std::size_t window =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - from));
    if (!read_at(fd, from, buffer.data(), window)) return std::nullopt;
    const void* newline = std::memchr(buffer.data(), '\n', window);
    if (newline == nullptr) return window == size - from ? std::optional(size) : std::nullopt;
    return from + static_cast<std::uint64_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
}

// The lines after the header cut into about equal parts, none empty.
std::optional<std::vector<Part>> cut_parts(int fd, std::uint64_t begin, std::uint64_t size,
                                           unsigned count, std::span<char> buffer) {
    std::vector<Part> parts;
    std::uint64_t start = begin;
    for (unsigned i = 1; i <= count && start < size; ++i) {
        std::uint64_t end = size;
        if (i < count) {
            const std::uint64_t nominal = begin + (size - begin) / count * i;
            if (nominal > start) {
                auto found = line_start_from(fd, nominal, size, buffer);
                if (!found) return std::nullopt;
                end = *found;
            } else {
                continue;
            }
        }
        parts.push_back(Part{start, end});
        start = end;
    }
    return parts;
}

// One part through `parser`: newlines counted first, so the bars are allocated once.
std::expected<BarTable, std::string> read_part(int fd, Part part, BarCsvParser& parser,
                                               std::span<char> piece,
                                               const std::atomic<bool>* cancel,
                                               const std::atomic<bool>& stop) {
    const auto pieces = [&](auto&& take) -> bool {
        for (std::uint64_t at = part.begin; at < part.end; at += piece.size()) {
            const auto bytes =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), part.end - at));
            if (stop.load(std::memory_order_relaxed) ||
                (cancel != nullptr && cancel->load(std::memory_order_relaxed)) ||
                !read_at(fd, at, piece.data(), bytes) ||
                !take(std::string_view(piece.data(), bytes))) {
                return false;
            }
        }
        return true;
    };
    // Only lines long enough to be a bar are counted, so that blank lines take no room; a count
    // that falls short costs the vector a reallocation, nothing more.
    std::size_t lines = 0, length = 0;  // `length`: of the line so far
    const bool counted = pieces([&](std::string_view bytes) {
        std::size_t at = 0;
        for (std::size_t end; (end = bytes.find('\n', at)) != std::string_view::npos;
             at = end + 1) {
            if (length + (end - at) >= kShortestBarLine) ++lines;
            length = 0;
        }
        length += bytes.size() - at;
        return true;
    });
    if (!counted) return std::unexpected(std::string());
    if (length >= kShortestBarLine) ++lines;  // the last, without a newline
    parser.reserve_bars(std::min(lines, kMaxBarsPerFile + 1));
    if (!pieces([&parser](std::string_view bytes) { return parser.feed(bytes).has_value(); })) {
        return std::unexpected(std::string());
    }
    return parser.finish_rows();
}

// Every part's bars after the first part's, in order, each part's freed once it is copied, so
// the bars are held about once. None when they are not in time order where two parts meet.
std::optional<BarTable> join_parts(BarTable first, std::vector<BarTable>& parts) {
    std::size_t total = first.bars.size();
    for (const BarTable& part : parts) total += part.bars.size();
    if (total == 0 || total > kMaxBarsPerFile) return std::nullopt;
    const Bar* last = first.bars.empty() ? nullptr : &first.bars.back();
    for (const BarTable& part : parts) {
        if (part.bars.empty()) continue;
        if (last != nullptr && part.bars.front().time_ms <= last->time_ms) return std::nullopt;
        last = &part.bars.back();
    }
    first.bars.reserve(total);
    for (BarTable& part : parts) {
        // A part's room is faulted in just before it is copied, after the part before was
        // freed: the bars are held about once even while they are joined.
        prefault_pages(first.bars.data() + first.bars.size(), part.bars.size() * sizeof(Bar));
        first.bars.insert(first.bars.end(), part.bars.begin(), part.bars.end());
        first.price_decimals = std::max(first.price_decimals, part.price_decimals);
        std::vector<Bar>().swap(part.bars);
    }
    return first;
}

}  // namespace

unsigned bar_file_parts(std::uint64_t size) {
    if (size < kLeastBarFileBytesInParts) return 1;
    const unsigned threads =
        std::max(1U, std::min(std::thread::hardware_concurrency(), kMostParts));
    return static_cast<unsigned>(std::min<std::uint64_t>(threads, size / kLeastPartBytes));
}

std::optional<BarTable> read_bars_in_parts(int fd, std::uint64_t size, const std::string& name,
                                           const BarReadOptions& options, unsigned count) {
    if (count < 2) return std::nullopt;
    // Every buffer is taken here, before the threads start: memory a thread allocates stays with
    // its own heap, which would hold it after the thread ends.
    // A window to find a line's end in (a line and its newline, or the rest of a small file),
    // whose start is this thread's piece, then a piece for each part.
    const auto piece_bytes =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kPieceBytes));
    const auto window_bytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(2 * kPieceBytes, size + 1));
    std::vector<char> buffers(window_bytes + piece_bytes * count);
    const std::span<char> window(buffers.data(), window_bytes);
    const std::span<char> piece(buffers.data(), piece_bytes);

    // The first line that is not blank decides the columns; it must end within the first piece.
    const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size()));
    if (!read_at(fd, 0, piece.data(), head)) return std::nullopt;
    BarCsvParser first(name, options);
    std::size_t header_end = 0;
    while (!first.has_first_line()) {
        const void* newline = std::memchr(piece.data() + header_end, '\n', head - header_end);
        if (newline == nullptr) return std::nullopt;
        const auto end =
            static_cast<std::size_t>(static_cast<const char*>(newline) - piece.data()) + 1;
        if (!first.feed(std::string_view(piece.data() + header_end, end - header_end))) {
            return std::nullopt;
        }
        header_end = end;
    }

    auto parts = cut_parts(fd, header_end, size, count, window);
    if (!parts || parts->size() < 2) return std::nullopt;

    std::vector<std::unique_ptr<BarCsvParser>> parsers;
    std::vector<std::expected<BarTable, std::string>> results;
    for (std::size_t i = 0; i < parts->size(); ++i) {
        parsers.push_back(first.rows_parser());
        results.emplace_back(std::unexpected(std::string()));
    }
    std::atomic<bool> stop{false};
    Sha256 hash;
    bool hashed = true;
    {
        std::vector<std::jthread> workers;
        try {
            for (std::size_t i = 0; i < parts->size(); ++i) {
                workers.emplace_back([&, i] {
                    try {
                        const std::span<char> own(buffers.data() + window_bytes + piece_bytes * i,
                                                  piece_bytes);
                        results[i] =
                            read_part(fd, (*parts)[i], *parsers[i], own, options.cancel, stop);
                    } catch (...) {
                        results[i] = std::unexpected(std::string());
                    }
                    if (!results[i]) stop.store(true, std::memory_order_relaxed);
                });
            }
        } catch (const std::system_error&) {
            stop.store(true);
            return std::nullopt;  // the workers started are joined as they go
        }
        // The digest runs over the bytes in order while the parts are parsed.
        for (std::uint64_t at = 0; at < size && hashed; at += piece.size()) {
            const auto bytes =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
            hashed = !stop.load(std::memory_order_relaxed) && read_at(fd, at, piece.data(), bytes);
            if (hashed) hash.update(std::string_view(piece.data(), bytes));
        }
    }
    if (!hashed) return std::nullopt;

    std::vector<BarTable> tables;
    for (auto& result : results) {
        if (!result) return std::nullopt;
        tables.push_back(std::move(*result));
    }
    auto head_table = first.finish_rows();
    if (!head_table) return std::nullopt;
    auto table = join_parts(std::move(*head_table), tables);
    if (table) table->sha256 = hash.hex();
    return table;
}

}  // namespace quillmar
