#pragma once
// Helpers shared by the files of the demographic history (state_db_*.cpp):
// checked sizes, the layout's counts and the log and message pieces.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "foundations/my_string.h"

class World;

namespace state_db_detail {

constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();
constexpr double kBytesPerGiB = 1024.0 * 1024.0 * 1024.0;

// a * b, or UINT64_MAX when it does not fit.
inline uint64_t checkedProduct(uint64_t a, uint64_t b) {
    if (a != 0 && b > kUint64Max / a) return kUint64Max;
    return a * b;
}

inline uint64_t checkedSum(uint64_t a, uint64_t b) { return a > kUint64Max - b ? kUint64Max : a + b; }

// Bits needed for the distances 0 .. range (the backward copy's widths, the
// same whether the forward pass or the genealogies build a chunk).
inline unsigned bitWidth(uint64_t range) {
    return range == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(range));
}

// Series kept for that many layers.
int blocksFor(int layers);
// Packed rows per series, and generations of the staging ring.
uint64_t chunksFor(uint64_t generations);
uint64_t ringSlotsFor(uint64_t generations);

my_string settingsFileOf(const World* owner);

constexpr size_t kHugePageBytes = size_t{2} << 20;
void logCannotAllocate();

}  // namespace state_db_detail
