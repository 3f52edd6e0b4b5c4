#include "common/prefault.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmar {

void prefault_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr unsigned kMostThreads = 4;
    if (bytes < kLeastPrefaultBytes) return;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, kMostThreads);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + bytes) / page * page;
    if (end <= begin) return;
    const std::uintptr_t share = ((end - begin) / threads + page - 1) / page * page;
    std::vector<std::jthread> workers;
    try {
        for (std::uintptr_t at = begin; at < end; at += share) {
            const std::size_t length = std::min(share, end - at);
            workers.emplace_back([at, length] {
                ::madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE);
            });
        }
    } catch (const std::system_error&) {
        // The ranges not handed out fault in as they are written.
    }
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace quillmar
