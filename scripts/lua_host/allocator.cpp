// The engine's allocator: every cap that can be exact at the allocation (string length, map size,
// block size, the engine's total), and the creation numbers that give objects a fixed order. The
// sizes it compares against are calibrated once, on the new state, before the caps are armed.
//
// C-style throughout: a Lua error may unwind any frame of this file.

#include <bit>
#include <cstdlib>
#include <cstring>

#include "scripts/lua_host/engine_state.h"

namespace quillmar::lua_host {

namespace {

constexpr std::size_t kTValueBytes = 16;
// New blocks up to this size are charged nothing; a larger one, such as the array that {...}
// of a long spread fills in one instruction, counts like copying a string. Growing a block
// (a table or stack doubling) stays free: it is paid for by the work that filled it.
constexpr std::size_t kUnchargedBlockBytes = 4096;

bool is_hash_part(const EngineState* s, std::size_t nsize) {
    if (s->hash_node_bytes == 0 || nsize % s->hash_node_bytes != 0) return false;
    return std::has_single_bit(nsize / s->hash_node_bytes);
}

// Every block starts with this header. Objects a script can use as table keys (tables,
// functions, userdata, threads) get a creation number there, which `pairs` orders them by: it
// is the same in every run, unlike their addresses. 16 bytes keep malloc's alignment.
struct BlockHeader {
    std::uint64_t object_number;
    std::uint64_t unused;
};
constexpr std::size_t kBlockHeader = sizeof(BlockHeader);

bool is_keyable_object(std::size_t tag) {
    return tag == LUA_TTABLE || tag == LUA_TFUNCTION || tag == LUA_TUSERDATA || tag == LUA_TTHREAD;
}

// A block of `bytes` moved to `new_bytes` as realloc would: small blocks through the pool, the
// rest through malloc; the old block stays valid when the new one cannot be had.
void* resize_block(BlockPool& pool, char* raw, std::size_t bytes, std::size_t new_bytes) {
    const bool small = new_bytes <= BlockPool::kLargest;
    if (raw == nullptr) return small ? pool.take(new_bytes) : std::malloc(new_bytes);
    const bool was_small = bytes <= BlockPool::kLargest;
    if (!was_small && !small) return std::realloc(raw, new_bytes);
    if (was_small && small && BlockPool::same_class(bytes, new_bytes)) return raw;
    void* moved = small ? pool.take(new_bytes) : std::malloc(new_bytes);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, raw, bytes < new_bytes ? bytes : new_bytes);
    if (was_small) {
        pool.give(raw, bytes);
    } else {
        std::free(raw);
    }
    return moved;
}

}  // namespace

BlockPool::~BlockPool() {
    while (chunks_ != nullptr) {
        void* previous = nullptr;
        std::memcpy(&previous, chunks_, sizeof previous);
        std::free(chunks_);
        chunks_ = previous;
    }
}

void* BlockPool::take(std::size_t bytes) {
    const std::size_t size_class = (bytes + kGrain - 1) / kGrain;
    if (FreeBlock* block = free_[size_class]; block != nullptr) {
        free_[size_class] = block->next;
        return block;
    }
    const std::size_t size = size_class * kGrain;
    if (static_cast<std::size_t>(end_ - cursor_) < size) {
        constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
        char* chunk = static_cast<char*>(std::malloc(kChunkBytes));
        if (chunk == nullptr) return nullptr;
        std::memcpy(chunk, &chunks_, sizeof chunks_);
        chunks_ = chunk;
        cursor_ = chunk + kGrain;  // the link's word, rounded up to the grain
        end_ = chunk + kChunkBytes;
    }
    void* block = cursor_;
    cursor_ += size;
    return block;
}

void BlockPool::give(void* block, std::size_t bytes) {
    const std::size_t size_class = (bytes + kGrain - 1) / kGrain;
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = free_[size_class];
    free_[size_class] = freed;
}

namespace {

// The cap a block growing from `old` bytes to `nsize` (Lua's sizes) would pass, or nullptr. A
// new string, or a large new block, is charged as the copy it is.
const char* cap_passed(EngineState* s, const void* ptr, std::size_t osize, std::size_t nsize,
                       std::size_t old, bool& position_known) {
    const char* refusal = nullptr;
    if (ptr == nullptr && osize == LUA_TSTRING) {
        // Building a string copies it: charged like library work, so a loop of large
        // concatenations meets the operation limit long before the wall clock notices.
        s->operations += nsize / 16;
        if (nsize > s->string_header_bytes + 1 + s->limits.max_string_bytes) {
            refusal = "string length limit exceeded";
            position_known = true;
        }
    } else if (ptr == nullptr && osize == 0 && nsize > s->max_hash_part_bytes &&
               is_hash_part(s, nsize)) {
        refusal = "map size limit exceeded";
        position_known = true;
    } else if (nsize > s->max_block_bytes) {
        refusal = "array length limit exceeded";
    } else if (ptr == nullptr && nsize > kUnchargedBlockBytes) {
        s->operations += nsize / 16;
    }
    if (refusal == nullptr && s->memory_used - old + nsize + kBlockHeader > kEngineMemoryBytes)
        refusal = "memory limit exceeded";
    return refusal;
}

}  // namespace

// The allocator holds every cap that can be exact at the allocation: a string object above the
// string cap, a table hash part above the map cap, a block above an array part of the array
// cap, and the engine's total. A refusal marks the call killed; Lua raises its memory error.
void* engine_alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* s = static_cast<EngineState*>(ud);
    char* raw = ptr != nullptr ? static_cast<char*>(ptr) - kBlockHeader : nullptr;
    if (nsize == 0) {
        if (ptr != nullptr) {
            s->memory_used -= osize + kBlockHeader;
            if (osize + kBlockHeader <= BlockPool::kLargest) {
                s->pool.give(raw, osize + kBlockHeader);
            } else {
                std::free(raw);
            }
        }
        return nullptr;
    }
    const std::size_t old = ptr != nullptr ? osize + kBlockHeader : 0;
    bool calibrating = false;
    if (!s->caps_armed) {
        calibrating = ptr == nullptr && osize == s->calibration_tag && s->calibration_size == 0;
        if (calibrating) s->calibration_size = nsize;
    } else if (nsize > osize || ptr == nullptr) {
        bool position_known = false;
        if (const char* refusal = cap_passed(s, ptr, osize, nsize, old, position_known)) {
            // A string or table is created with the VM in a consistent state, so the running
            // line can be read; a stack or other block may be mid-move and is not inspected.
            mark_killed(s, position_known ? s->current_thread : nullptr, refusal);
            return nullptr;
        }
    }
    auto* block = static_cast<char*>(resize_block(s->pool, raw, old, nsize + kBlockHeader));
    if (block == nullptr) return nullptr;
    if (ptr == nullptr) {
        BlockHeader header{is_keyable_object(osize) ? ++s->objects_created : 0, 0};
        std::memcpy(block, &header, sizeof header);
        if (calibrating) s->calibration_block = block + kBlockHeader;
    }
    s->memory_used = s->memory_used - old + nsize + kBlockHeader;
    return block + kBlockHeader;
}

namespace {

bool is_light_function(lua_State* L, int index) {
    if (!lua_iscfunction(L, index)) return false;
    if (lua_getupvalue(L, index, 1) == nullptr) return true;  // a C closure has upvalues
    lua_pop(L, 1);
    return false;
}

}  // namespace

std::uint64_t object_number(lua_State* L, int index) {
    const EngineState* s = engine_state(L);
    std::ptrdiff_t offset = 0;
    switch (lua_type(L, index)) {
        case LUA_TTABLE:
            offset = s->object_offset_table;
            break;
        case LUA_TFUNCTION:
            if (is_light_function(L, index)) return 0;
            offset = s->object_offset_closure;
            break;
        case LUA_TUSERDATA:
            offset = s->object_offset_userdata;
            break;
        case LUA_TTHREAD:
            offset = s->object_offset_thread;
            break;
        default:
            return 0;
    }
    const char* object = static_cast<const char*>(lua_topointer(L, index)) - offset;
    BlockHeader header;
    std::memcpy(&header, object - kBlockHeader, sizeof header);
    return header.object_number;
}

void renumber_userdata(EngineState* s, void* memory) {
    char* object = static_cast<char*>(memory) - s->object_offset_userdata;
    const BlockHeader header{++s->objects_created, 0};
    std::memcpy(object - kBlockHeader, &header, sizeof header);
}

namespace {

std::size_t calibrate_allocation(lua_State* L, EngineState* s, std::size_t tag,
                                 void (*make)(lua_State*)) {
    s->calibration_tag = tag;
    s->calibration_size = 0;
    make(L);
    lua_pop(L, 1);
    s->calibration_tag = static_cast<std::size_t>(-1);
    return s->calibration_size;
}

int calibration_function(lua_State*) {
    return 0;
}

// Makes one object of `tag` and measures how far `lua_topointer` of it lies into its block.
std::ptrdiff_t calibrate_object_offset(lua_State* L, EngineState* s, std::size_t tag,
                                       void (*make)(lua_State*)) {
    s->calibration_tag = tag;
    s->calibration_size = 0;
    s->calibration_block = nullptr;
    make(L);
    const auto* seen = static_cast<const char*>(lua_topointer(L, -1));
    lua_pop(L, 1);
    s->calibration_tag = static_cast<std::size_t>(-1);
    if (s->calibration_block == nullptr) luaL_error(L, "script engine calibration failed");
    return seen - static_cast<const char*>(s->calibration_block);
}

}  // namespace

void calibrate_allocator(lua_State* L, EngineState* s) {
    std::size_t string_size = calibrate_allocation(L, s, LUA_TSTRING, [](lua_State* L) {
        char text[100];
        std::memset(text, 'x', sizeof text);
        lua_pushlstring(L, text, sizeof text);
    });
    std::size_t node_size =
        calibrate_allocation(L, s, 0, [](lua_State* L) { lua_createtable(L, 0, 8); });
    if (string_size <= 101 || node_size == 0 || node_size % 8 != 0)
        luaL_error(L, "script engine calibration failed");
    s->object_offset_table =
        calibrate_object_offset(L, s, LUA_TTABLE, [](lua_State* L) { lua_newtable(L); });
    s->object_offset_closure = calibrate_object_offset(L, s, LUA_TFUNCTION, [](lua_State* L) {
        lua_pushboolean(L, 1);
        lua_pushcclosure(L, calibration_function, 1);
    });
    s->object_offset_userdata = calibrate_object_offset(
        L, s, LUA_TUSERDATA, [](lua_State* L) { lua_newuserdatauv(L, 16, 0); });
    s->object_offset_thread =
        calibrate_object_offset(L, s, LUA_TTHREAD, [](lua_State* L) { lua_newthread(L); });
    s->string_header_bytes = string_size - 101;
    s->hash_node_bytes = node_size / 8;
    s->max_hash_part_bytes = s->hash_node_bytes * static_cast<std::size_t>(s->limits.max_map_len);
    // Twice an array part of the array cap: a Lua stack holding that many values (table.unpack)
    // grows by doubling and must still fit.
    s->max_block_bytes =
        2 * kTValueBytes * std::bit_ceil(static_cast<std::size_t>(s->limits.max_array_len)) + 4096;
}

}  // namespace quillmar::lua_host
