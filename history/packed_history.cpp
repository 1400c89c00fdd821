#include "history/packed_history.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace packed_history {

namespace {

// Bits needed for every distance 0..range.
unsigned widthOf(uint32_t range) {
    return range == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(range));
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
// as the ring lays them out, and their distances, gathered cell by cell, stay
// in the first-level cache while they are encoded.
constexpr size_t kTileCells = 128;
// The smallest and largest values are found for this many cells at once: 64
// runs of 4 KiB of the ring, long enough for the processor's prefetching to
// follow, where the tile's 64 runs of 512 bytes wait for memory line by line.
// The tiles then read the strip from the second-level cache.
constexpr size_t kStripCells = 8 * kTileCells;

// Smallest and largest of the 64 values of each of `count` cells, two slots at
// a time: one comparison orders the pair, which then meets each bound once.
// Integer work only, so the AVX2 version (8 cells a lane-wide min and max,
// where SSE2 has neither) chosen at run time gives the same results.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void rangesOf(const int32_t* __restrict tile, size_t stride, size_t count, int32_t* __restrict low,
              int32_t* __restrict high) {
    for (size_t i = 0; i < count; ++i) low[i] = high[i] = tile[i];
    for (int s = 1; s + 1 < kChunkLength; s += 2) {
        const int32_t* __restrict a = tile + static_cast<size_t>(s) * stride;
        const int32_t* __restrict b = a + stride;
        for (size_t i = 0; i < count; ++i) {
            const bool below = a[i] < b[i];
            const int32_t smaller = below ? a[i] : b[i];
            const int32_t larger = below ? b[i] : a[i];
            low[i] = std::min(low[i], smaller);
            high[i] = std::max(high[i], larger);
        }
    }
    const int32_t* __restrict last = tile + static_cast<size_t>(kChunkLength - 1) * stride;
    for (size_t i = 0; i < count; ++i) {
        low[i] = std::min(low[i], last[i]);
        high[i] = std::max(high[i], last[i]);
    }
}

// distances[i * 64 + s] = tile[s * stride + i] - low[i] as a 32-bit difference
// (below 2^width[i], no other bit set), for every cell i of nonzero width.
void gatherDistances(const int32_t* tile, size_t stride, size_t count, const int32_t* low,
                     const unsigned* width, uint32_t* distances) {
    size_t i = 0;
#if defined(__SSE2__)
    // Four cells at a time: four slots of them are a 4 x 4 block, transposed.
    for (; i + 4 <= count; i += 4) {
        if ((width[i] | width[i + 1] | width[i + 2] | width[i + 3]) == 0) continue;
        const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + i));
        uint32_t* out = distances + i * kChunkLength;
        for (size_t s = 0; s < static_cast<size_t>(kChunkLength); s += 4) {
            const int32_t* slotValues = tile + s * stride + i;
            const __m128i r0 = _mm_sub_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(slotValues)), base);
            const __m128i r1 = _mm_sub_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(slotValues + stride)), base);
            const __m128i r2 = _mm_sub_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(slotValues + 2 * stride)), base);
            const __m128i r3 = _mm_sub_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(slotValues + 3 * stride)), base);
            const __m128i low01 = _mm_unpacklo_epi32(r0, r1);   // cells 0, 1 of slots s, s + 1
            const __m128i low23 = _mm_unpacklo_epi32(r2, r3);   // cells 0, 1 of slots s + 2, s + 3
            const __m128i high01 = _mm_unpackhi_epi32(r0, r1);  // cells 2, 3 of slots s, s + 1
            const __m128i high23 = _mm_unpackhi_epi32(r2, r3);  // cells 2, 3 of slots s + 2, s + 3
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s),
                             _mm_unpacklo_epi64(low01, low23));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kChunkLength + s),
                             _mm_unpackhi_epi64(low01, low23));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * kChunkLength + s),
                             _mm_unpacklo_epi64(high01, high23));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * kChunkLength + s),
                             _mm_unpackhi_epi64(high01, high23));
        }
    }
#endif
    for (; i < count; ++i) {
        if (width[i] == 0) continue;
        const int32_t* values = tile + i;
        uint32_t* out = distances + i * kChunkLength;
        for (int s = 0; s < kChunkLength; ++s, values += stride) {
            out[s] = static_cast<uint32_t>(*values) - static_cast<uint32_t>(low[i]);
        }
    }
}

// Puts the distance of slot Slot at bit Slot * Width of the cell's words; its
// top bits go to the next word when it straddles two.
template <unsigned Width, size_t Slot>
inline void putDistance(uint64_t* words, uint64_t distance) {
    constexpr size_t bit = Slot * Width;
    constexpr size_t index = bit / 64;
    constexpr unsigned shift = bit % 64;
    words[index] |= distance << shift;
    if constexpr (shift + Width > 64) words[index + 1] |= distance >> (64 - shift);
}

template <unsigned Width, size_t... Slot>
void encodeSlots(const uint32_t* distances, uint64_t* out, std::index_sequence<Slot...>) {
    uint64_t words[Width] = {};
    (putDistance<Width, Slot>(words, distances[Slot]), ...);
    std::copy(words, words + Width, out);
}

// Writes the 64 distances of one cell, in Width bits each, to the Width words
// at out. Every shift and word is fixed for a given width.
template <unsigned Width>
void encodeCell(const uint32_t* distances, uint64_t* out) {
    encodeSlots<Width>(distances, out, std::make_index_sequence<kChunkLength>());
}

using CellEncoder = void (*)(const uint32_t*, uint64_t*);

template <size_t... Width>
constexpr std::array<CellEncoder, sizeof...(Width)> encodersFor(std::index_sequence<Width...>) {
    return {{&encodeCell<static_cast<unsigned>(Width) + 1>...}};
}

// kPlainEncoders[w - 1] encodes cells of width w, 1 to 32.
constexpr std::array<CellEncoder, 32> kPlainEncoders =
    encodersFor(std::make_index_sequence<32>());

#if defined(__SSE2__)
// The narrowest cells, most of a row, from the 64 distances as bytes: bit
// planes gathered by movemask, or neighbouring slots merged by shifts within
// ever wider lanes.
void distancesAsBytes(const uint32_t* distances, __m128i bytes[4]) {
    for (int k = 0; k < 4; ++k) {
        const __m128i* d = reinterpret_cast<const __m128i*>(distances + 16 * k);
        const __m128i words01 = _mm_packs_epi32(_mm_loadu_si128(d), _mm_loadu_si128(d + 1));
        const __m128i words23 = _mm_packs_epi32(_mm_loadu_si128(d + 2), _mm_loadu_si128(d + 3));
        bytes[k] = _mm_packus_epi16(words01, words23);
    }
}

// Bit Bit of each of the 64 bytes, slot s at bit s.
template <int Bit>
uint64_t bitPlane(const __m128i bytes[4]) {
    uint64_t plane = 0;
    for (int k = 0; k < 4; ++k) {
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(bytes[k], 7 - Bit))) & 0xffffu;
        plane |= static_cast<uint64_t>(mask) << (16 * k);
    }
    return plane;
}

void encodeWidthOne(const uint32_t* distances, uint64_t* out) {
    __m128i bytes[4];
    distancesAsBytes(distances, bytes);
    out[0] = bitPlane<0>(bytes);
}

// Two slots of 2 bits make a nibble in each 16-bit lane, two nibbles a byte
// in each 32-bit lane: four slots a byte, slot 4j at bits 0 and 1 of byte j.
void encodeWidthTwo(const uint32_t* distances, uint64_t* out) {
    __m128i bytes[4];
    distancesAsBytes(distances, bytes);
    const __m128i nibble = _mm_set1_epi16(0x0f);
    const __m128i lowByte = _mm_set1_epi32(0xff);
    __m128i quads[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i pairs = _mm_and_si128(_mm_or_si128(bytes[k], _mm_srli_epi16(bytes[k], 6)), nibble);
        quads[k] = _mm_and_si128(_mm_or_si128(pairs, _mm_srli_epi32(pairs, 12)), lowByte);
    }
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(quads[0], quads[1]),
                                            _mm_packs_epi32(quads[2], quads[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

// Two slots of 4 bits make a byte in each 16-bit lane.
void encodeWidthFour(const uint32_t* distances, uint64_t* out) {
    __m128i bytes[4];
    distancesAsBytes(distances, bytes);
    const __m128i lowByte = _mm_set1_epi16(0xff);
    for (int k = 0; k < 4; k += 2) {
        const __m128i first = _mm_and_si128(_mm_or_si128(bytes[k], _mm_srli_epi16(bytes[k], 4)), lowByte);
        const __m128i second =
            _mm_and_si128(_mm_or_si128(bytes[k + 1], _mm_srli_epi16(bytes[k + 1], 4)), lowByte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(first, second));
    }
}

// Two slots of 3 bits make 6 bits in each 16-bit lane, then 12 in each 32-bit
// and 24 in each 64-bit lane: eight slots in three bytes, laid end to end.
void encodeWidthThree(const uint32_t* distances, uint64_t* out) {
    __m128i bytes[4];
    distancesAsBytes(distances, bytes);
    const __m128i six = _mm_set1_epi16(0x3f);
    const __m128i twelve = _mm_set1_epi32(0xfff);
    const __m128i twentyFour = _mm_set_epi32(0, 0xffffff, 0, 0xffffff);
    uint64_t eights[8];  // slots 8j..8j+7, 24 bits each
    for (int k = 0; k < 4; ++k) {
        const __m128i pairs = _mm_and_si128(_mm_or_si128(bytes[k], _mm_srli_epi16(bytes[k], 5)), six);
        const __m128i quads = _mm_and_si128(_mm_or_si128(pairs, _mm_srli_epi32(pairs, 10)), twelve);
        const __m128i octets =
            _mm_and_si128(_mm_or_si128(quads, _mm_srli_epi64(quads, 20)), twentyFour);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(eights + 2 * k), octets);
    }
    out[0] = eights[0] | (eights[1] << 24) | (eights[2] << 48);
    out[1] = (eights[2] >> 16) | (eights[3] << 8) | (eights[4] << 32) | (eights[5] << 56);
    out[2] = (eights[5] >> 8) | (eights[6] << 16) | (eights[7] << 40);
}

// The bytes themselves.
void encodeWidthEight(const uint32_t* distances, uint64_t* out) {
    __m128i bytes[4];
    distancesAsBytes(distances, bytes);
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), bytes[k]);
}

constexpr std::array<CellEncoder, 32> fastEncoders() {
    std::array<CellEncoder, 32> encoders = kPlainEncoders;
    encoders[0] = &encodeWidthOne;
    encoders[1] = &encodeWidthTwo;
    encoders[2] = &encodeWidthThree;
    encoders[3] = &encodeWidthFour;
    encoders[7] = &encodeWidthEight;
    return encoders;
}
constexpr std::array<CellEncoder, 32> kEncoders = fastEncoders();
#else
constexpr const std::array<CellEncoder, 32>& kEncoders = kPlainEncoders;
#endif

}  // namespace

std::unique_ptr<uint64_t[]> packRow(int32_t* values, size_t stride, size_t cells, int slots,
                                    bool zeroSource, std::vector<uint64_t>& scratch,
                                    size_t& words) {
    // Headers and data go to scratch first (at most 32 words per cell), then to
    // a row of the exact size.
    words = packRowInScratch(values, stride, cells, slots, zeroSource, scratch);
    std::unique_ptr<uint64_t[]> row = allocateWords(words);
    if (row) std::memcpy(row.get(), scratch.data(), words * sizeof(uint64_t));
    return row;
}

size_t packRowInScratch(int32_t* values, size_t stride, size_t cells, int slots, bool zeroSource,
                        std::vector<uint64_t>& scratch) {
    const size_t most = scratchWords(cells);
    if (scratch.size() < most) scratch.resize(most);
    uint64_t* headers = scratch.data();
    uint64_t* data = headers + cells + 1;
    uint32_t offset = 0;
    // The slots from `slots` on hold 0: the tiles of a partial chunk are copied
    // out whole, the slots past `slots` staying 0.
    const bool partial = slots < kChunkLength;
    std::vector<int32_t> partialTile;
    if (partial) partialTile.assign(kTileCells * kChunkLength, 0);
    int32_t stripLow[kStripCells];
    int32_t stripHigh[kStripCells];
    unsigned width[kTileCells];
    uint32_t distances[kTileCells * kChunkLength];  // the tile's cells, 64 each (32 KiB)
    for (size_t first = 0; first < cells; first += kTileCells) {
        const size_t count = std::min(kTileCells, cells - first);
        const size_t inStrip = first % kStripCells;
        int32_t* const low = stripLow + inStrip;
        int32_t* const high = stripHigh + inStrip;
        const int32_t* tile = values + first;
        size_t tileStride = stride;
        if (partial) {
            for (int s = 0; s < slots; ++s) {
                const int32_t* slotValues = values + first + static_cast<size_t>(s) * stride;
                std::copy(slotValues, slotValues + count,
                          partialTile.begin() + static_cast<std::ptrdiff_t>(s) * kTileCells);
            }
            tile = partialTile.data();
            tileStride = kTileCells;
            rangesOf(tile, tileStride, count, low, high);
        } else if (inStrip == 0) {
            rangesOf(tile, tileStride, std::min(kStripCells, cells - first), low, high);
        }
        for (size_t i = 0; i < count; ++i) {
            width[i] = widthOf(static_cast<uint32_t>(high[i]) - static_cast<uint32_t>(low[i]));
        }
        gatherDistances(tile, tileStride, count, low, width, distances);
        for (size_t i = 0; i < count; ++i) {
            headers[first + i] =
                (static_cast<uint64_t>(offset) << 32) | static_cast<uint32_t>(low[i]);
            if (width[i] > 0) kEncoders[width[i] - 1](distances + i * kChunkLength, data + offset);
            offset += width[i];  // 64 values of `width` bits fill exactly `width` words
        }
        if (zeroSource) {  // while the tile is still in the cache
            const int zeroed = partial ? slots : kChunkLength;
            for (int s = 0; s < zeroed; ++s) {
                int32_t* slotValues = values + first + static_cast<size_t>(s) * stride;
                std::fill(slotValues, slotValues + count, 0);
            }
        }
    }
    headers[cells] = static_cast<uint64_t>(offset) << 32;
    for (int p = 0; p < kPaddingWords; ++p) data[offset + static_cast<uint32_t>(p)] = 0;

    return rowWords(cells, offset);
}

void encodeCell(unsigned width, const uint32_t* distances, uint64_t* out) {
    kEncoders[width - 1](distances, out);
}

void encodeCellPlain(unsigned width, const uint32_t* distances, uint64_t* out) {
    kPlainEncoders[width - 1](distances, out);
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
