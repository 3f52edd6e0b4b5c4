#include "common/gzip_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace quillmar {
namespace {

std::string inflate_all(const std::string& compressed) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    zs.avail_in = static_cast<uInt>(compressed.size());
    std::string text;
    char out[1 << 16];
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(out);
        zs.avail_out = sizeof out;
        status = inflate(&zs, Z_NO_FLUSH);
        text.append(out, sizeof out - zs.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&zs);
    return text;
}

std::string read_back(std::FILE* file) {
    std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    return bytes;
}

TEST(GzipStream, CompressesTextOfAnyLengthWhole) {
    // Empty, within the first block, and many blocks written in pieces of every size.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1000}, std::size_t{3} << 20}) {
        std::string text;
        for (std::size_t i = 0; text.size() < length; ++i) text += std::to_string(i * i) + "\n";
        text.resize(length);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        auto compressed = GzipStream::open(file);
        ASSERT_TRUE(compressed);
        for (std::size_t at = 0, piece = 1; at < text.size();
             at += piece, piece = piece * 3 % 700001) {
            piece = std::min(piece, text.size() - at);
            ASSERT_EQ(std::fwrite(text.data() + at, 1, piece, compressed->stream()), piece);
        }
        EXPECT_TRUE(compressed->finish());
        EXPECT_TRUE(inflate_all(read_back(file)) == text) << length;
        std::fclose(file);
    }
}

TEST(GzipStream, AFailingTargetFailsTheFinish) {
    std::FILE* target = std::fopen("/dev/null", "r");  // every write to it fails
    ASSERT_NE(target, nullptr);
    auto compressed = GzipStream::open(target);
    ASSERT_TRUE(compressed);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) std::fwrite(block.data(), 1, block.size(), compressed->stream());
    EXPECT_FALSE(compressed->finish());
    std::fclose(target);
}

}  // namespace
}  // namespace quillmar
