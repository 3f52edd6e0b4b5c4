#include "common/prefault.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillmar {
namespace {

// Faulting pages in never changes what they hold, unaligned ends and a small block included.
TEST(Prefault, KeepsTheContents) {
    std::vector<std::uint32_t> block(3 * kLeastPrefaultBytes / sizeof(std::uint32_t) + 7);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint32_t>(i * 2654435761U);
    prefault_pages(reinterpret_cast<char*>(block.data()) + 3, block.size() * sizeof(block[0]) - 5);
    prefault_pages(block.data(), 100);
    for (std::size_t i = 0; i < block.size(); ++i) {
        ASSERT_EQ(block[i], static_cast<std::uint32_t>(i * 2654435761U)) << i;
    }
}

}  // namespace
}  // namespace quillmar
