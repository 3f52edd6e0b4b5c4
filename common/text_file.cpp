#include "common/text_file.h"

#include <cerrno>
#include <cstdio>

#include "common/os_error.h"
#include "common/utf8.h"

namespace quillmar {

std::expected<std::string, std::string> read_text_file(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return std::unexpected(os_error_text(errno));
    std::string text;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    int read_error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (read_error != 0) return std::unexpected(os_error_text(read_error));
    if (!is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
    return text;
}

}  // namespace quillmar
