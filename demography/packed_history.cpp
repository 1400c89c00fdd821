#include "demography/packed_history.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace packed_history {

namespace {

// Bits needed for every distance 0..range.
unsigned widthOf(uint32_t range) {
    unsigned width = 0;
    while (range != 0) {
        ++width;
        range >>= 1;
    }
    return width;
}

std::unique_ptr<uint64_t[]> allocateWords(size_t words) {
    return std::unique_ptr<uint64_t[]>(new (std::nothrow) uint64_t[words]);
}

}  // namespace

std::unique_ptr<uint64_t[]> zeroRow(size_t cells) {
    const size_t words = rowWords(cells, 0);
    std::unique_ptr<uint64_t[]> row = allocateWords(words);
    if (row) std::fill(row.get(), row.get() + words, uint64_t{0});
    return row;
}

namespace {

// Cells packed together: their 64 staged values (32 KiB) are read row by row,
// as the ring lays them out, and then stay in the first-level cache while each
// cell's values are encoded.
constexpr size_t kTileCells = 128;

// Appends the 64 values of one cell, distances to low in `width` bits, at out.
void encodeCell(const int32_t* values, size_t stride, int32_t low, unsigned width, uint64_t* out) {
    uint64_t pending = 0;
    unsigned filled = 0;
    for (int s = 0; s < kChunkLength; ++s) {
        const uint64_t distance = static_cast<uint32_t>(
            static_cast<int64_t>(values[static_cast<size_t>(s) * stride]) - static_cast<int64_t>(low));
        pending |= distance << filled;
        filled += width;
        if (filled >= 64) {
            *out++ = pending;
            filled -= 64;
            pending = filled > 0 ? distance >> (width - filled) : 0;
        }
    }
}

}  // namespace

std::unique_ptr<uint64_t[]> packRow(int32_t* values, size_t stride, size_t cells, int slots,
                                    bool zeroSource, std::vector<uint64_t>& scratch,
                                    size_t& words) {
    // Headers and data go to scratch first (at most 32 words per cell), then to
    // a row of the exact size.
    const size_t most = rowWords(cells, cells * 32);
    if (scratch.size() < most) scratch.resize(most);
    uint64_t* headers = scratch.data();
    uint64_t* data = headers + cells + 1;
    uint32_t offset = 0;
    // The slots from `slots` on hold 0: a partial chunk is copied out whole.
    std::vector<int32_t> partial;
    const int32_t* source = values;
    size_t sourceStride = stride;
    if (slots < kChunkLength) {
        partial.assign(cells * kChunkLength, 0);
        for (int s = 0; s < slots; ++s) {
            std::copy(values + static_cast<size_t>(s) * stride,
                      values + static_cast<size_t>(s) * stride + cells,
                      partial.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(s) * cells));
        }
        source = partial.data();
        sourceStride = cells;
    }
    int32_t low[kTileCells];
    int32_t high[kTileCells];
    for (size_t first = 0; first < cells; first += kTileCells) {
        const size_t count = std::min(kTileCells, cells - first);
        const int32_t* tile = source + first;
        for (size_t i = 0; i < count; ++i) low[i] = high[i] = tile[i];
        for (int s = 1; s < kChunkLength; ++s) {
            const int32_t* slotValues = tile + static_cast<size_t>(s) * sourceStride;
            for (size_t i = 0; i < count; ++i) {
                low[i] = std::min(low[i], slotValues[i]);
                high[i] = std::max(high[i], slotValues[i]);
            }
        }
        for (size_t i = 0; i < count; ++i) {
            const unsigned width = widthOf(static_cast<uint32_t>(static_cast<int64_t>(high[i]) -
                                                                 static_cast<int64_t>(low[i])));
            headers[first + i] = (static_cast<uint64_t>(offset) << 32) | static_cast<uint32_t>(low[i]);
            if (width > 0) encodeCell(tile + i, sourceStride, low[i], width, data + offset);
            offset += width;  // 64 values of `width` bits fill exactly `width` words
        }
        if (zeroSource && source == values) {  // while the tile is still in the cache
            for (int s = 0; s < kChunkLength; ++s) {
                int32_t* slotValues = values + first + static_cast<size_t>(s) * stride;
                std::fill(slotValues, slotValues + count, 0);
            }
        }
    }
    headers[cells] = static_cast<uint64_t>(offset) << 32;
    for (int p = 0; p < kPaddingWords; ++p) data[offset + static_cast<uint32_t>(p)] = 0;
    if (zeroSource && source != values) {
        for (int s = 0; s < slots; ++s) {
            std::fill(values + static_cast<size_t>(s) * stride,
                      values + static_cast<size_t>(s) * stride + cells, 0);
        }
    }

    words = rowWords(cells, offset);
    std::unique_ptr<uint64_t[]> row = allocateWords(words);
    if (row) std::memcpy(row.get(), scratch.data(), words * sizeof(uint64_t));
    return row;
}

void unpackRow(const uint64_t* row, size_t cells, int32_t* values) {
    for (unsigned s = 0; s < static_cast<unsigned>(kChunkLength); ++s) {
        for (size_t i = 0; i < cells; ++i) values[s * cells + i] = readValue(row, cells, i, s);
    }
}

bool storeInPlace(uint64_t* row, size_t cells, size_t index, unsigned slot, int value) {
    const uint64_t header = row[index];
    const uint32_t offset = static_cast<uint32_t>(header >> 32);
    const unsigned width = static_cast<uint32_t>(row[index + 1] >> 32) - offset;
    const int64_t base = static_cast<int32_t>(static_cast<uint32_t>(header));
    const int64_t distance = static_cast<int64_t>(value) - base;
    const uint64_t mask = (uint64_t{1} << width) - 1;
    if (distance < 0 || static_cast<uint64_t>(distance) > mask) return false;
    if (width == 0) return true;  // the value is the base already
    const uint64_t bits = static_cast<uint64_t>(distance);
    const unsigned bit = slot * width;
    uint64_t* word = row + cells + 1 + offset + (bit >> 6);
    const unsigned shift = bit & 63;
    word[0] = (word[0] & ~(mask << shift)) | (bits << shift);
    if (shift + width > 64) {
        const unsigned spilled = shift + width - 64;  // top bits, in the next word
        const uint64_t spillMask = (uint64_t{1} << spilled) - 1;
        word[1] = (word[1] & ~spillMask) | (bits >> (width - spilled));
    }
    return true;
}

}  // namespace packed_history
