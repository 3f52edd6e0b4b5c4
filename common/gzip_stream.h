// A stream that gzip-compresses what is written to it into another stream, for documents too
// large to hold (a report of a million bars). The gzip header holds no time and no name, so equal
// text gives equal bytes. Past its first block the text is compressed on a thread of the
// stream's own, while the writer goes on with the next block.
#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

namespace quillmar {

class GzipStream {
  public:
    // Compresses into `target`, which must outlive the stream and is not closed by it.
    static std::expected<GzipStream, std::string> open(std::FILE* target);
    GzipStream(GzipStream&&) noexcept;
    GzipStream& operator=(GzipStream&&) = delete;
    ~GzipStream();

    std::FILE* stream() const { return stream_; }
    // Ends the compressed data into the target; false when compressing or writing failed.
    bool finish();

  private:
    explicit GzipStream(std::FILE* stream) : stream_(stream) {}
    std::FILE* stream_ = nullptr;
};

// Whether `path` names a gzip file by its extension (".gz", any case).
bool has_gzip_extension(std::string_view path);

}  // namespace quillmar
