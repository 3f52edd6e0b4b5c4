#include "common/gzip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillmar {
namespace {

constexpr std::size_t kOutBytes = 1 << 16;
// Text is compressed in blocks of this size, each on the compressing thread while the next
// one is written to the stream.
constexpr std::size_t kInBytes = 1 << 18;

struct Deflater {
    std::FILE* target = nullptr;
    z_stream zs{};
    std::vector<unsigned char> out = std::vector<unsigned char>(kOutBytes);
    std::vector<char> filling;  // written to the stream, not yet handed over
    std::vector<char> block;    // being compressed while `pending`

    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;
    bool stopping = false;
    bool failed = false;
    std::thread thread;  // started at the first full block

    // Runs deflate over what is pending with `flush`, writing every output block.
    bool pump(int flush) {
        while (true) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int status = deflate(&zs, flush);
            if (status == Z_STREAM_ERROR) return false;
            const std::size_t produced = out.size() - zs.avail_out;
            if (produced > 0 && std::fwrite(out.data(), 1, produced, target) != produced) {
                return false;
            }
            if (flush == Z_FINISH ? status == Z_STREAM_END : zs.avail_out != 0) return true;
        }
    }

    bool compress(std::vector<char>& text, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(text.data());
        zs.avail_in = static_cast<uInt>(text.size());
        return pump(flush);
    }

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [this] { return pending || stopping; });
            if (!pending) return;
            lock.unlock();
            const bool compressed = compress(block, Z_NO_FLUSH);
            lock.lock();
            failed = failed || !compressed;
            pending = false;
            changed.notify_all();
        }
    }

    // Hands the full block over once the one before is compressed; false after a failure.
    bool hand_over() {
        if (!thread.joinable()) {
            try {
                thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to be had: the block is compressed here.
                failed = failed || !compress(filling, Z_NO_FLUSH);
                filling.clear();
                return !failed;
            }
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !pending; });
        if (failed) return false;
        std::swap(filling, block);
        filling.clear();
        pending = true;
        changed.notify_all();
        return true;
    }

    // Compresses the rest and ends the data; false when anything failed.
    bool finish() {
        if (thread.joinable()) {
            {
                const std::lock_guard lock(mutex);
                stopping = true;
            }
            changed.notify_all();
            thread.join();
        }
        return !failed && compress(filling, Z_FINISH);
    }
};

ssize_t write_compressed(void* cookie, const char* data, std::size_t size) {
    auto* deflater = static_cast<Deflater*>(cookie);
    // Blocks never outgrow the room reserved for them, so nothing is allocated here.
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min(size - done, kInBytes - deflater->filling.size());
        deflater->filling.insert(deflater->filling.end(), data + done, data + done + piece);
        done += piece;
        if (deflater->filling.size() == kInBytes && !deflater->hand_over()) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<ssize_t>(size);
}

int close_compressed(void* cookie) {
    std::unique_ptr<Deflater> deflater(static_cast<Deflater*>(cookie));
    const bool ok = deflater->finish();
    deflateEnd(&deflater->zs);
    return ok ? 0 : -1;
}

}  // namespace

std::expected<GzipStream, std::string> GzipStream::open(std::FILE* target) {
    auto deflater = std::make_unique<Deflater>();
    deflater->target = target;
    deflater->filling.reserve(kInBytes);
    deflater->block.reserve(kInBytes);
    // Window bits 15 + 16: a gzip wrapper, whose header zlib writes with no time and no name.
    if (deflateInit2(&deflater->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::unexpected(std::string("cannot start compressing: out of memory"));
    }
    cookie_io_functions_t functions{};
    functions.write = write_compressed;
    functions.close = close_compressed;
    std::FILE* stream = fopencookie(deflater.get(), "w", functions);
    if (stream == nullptr) {
        deflateEnd(&deflater->zs);
        return std::unexpected(std::string("cannot start compressing: out of memory"));
    }
    deflater.release();
    return GzipStream(stream);
}

GzipStream::GzipStream(GzipStream&& other) noexcept : stream_(other.stream_) {
    other.stream_ = nullptr;
}

GzipStream::~GzipStream() {
    if (stream_ != nullptr) std::fclose(stream_);
}

bool GzipStream::finish() {
    if (stream_ == nullptr) return false;
    const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return flushed && closed;
}

bool has_gzip_extension(std::string_view path) {
    if (path.size() < 3) return false;
    const std::string_view tail = path.substr(path.size() - 3);
    return tail[0] == '.' && (tail[1] == 'g' || tail[1] == 'G') &&
           (tail[2] == 'z' || tail[2] == 'Z');
}

}  // namespace quillmar
