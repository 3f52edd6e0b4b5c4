// Large blocks about to be written from start to end, faulted in beforehand on a few threads:
// a fresh page costs a fault and its zeroing, and on one thread a block of tens of megabytes
// spends most of its first write in them.
#pragma once

#include <cstddef>

namespace quillmar {

// Below this size a block is left to fault in as it is written.
inline constexpr std::size_t kLeastPrefaultBytes = std::size_t{8} << 20;

// Asks the system to fault in the whole pages of the `bytes` at `data`, writable, on up to four
// threads at once; their contents do not change. Does nothing for a small block, where the
// system cannot, or where no thread can be started; the first write then faults them in.
void prefault_pages(void* data, std::size_t bytes);

}  // namespace quillmar
