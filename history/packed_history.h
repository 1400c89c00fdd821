#pragma once
// Packed form of one series of every cell over 64 consecutive generations
// (a "chunk"): the values a cell takes over 64 generations usually span a
// small range (N near K, a few migrants, or 0 before colonisation), so each is
// kept as its distance to the cell's smallest value, in just enough bits.
//
// A row is an array of 64-bit words:
//   words[0 .. cells]   one header per cell, (data offset << 32) | base, and a
//                       last header whose offset is the end of the data;
//   then the data       cell i holds 64 values of w_i bits, w_i words, where
//                       w_i = offset_{i+1} - offset_i (0 to 32);
//   then two words 0    so that a read may always load the word after its own.
// Value of cell i at slot s: base_i + the w_i bits at bit s * w_i of its data.
// Every value is exact, and a read is two header loads, two data loads, a
// shift and a mask.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace packed_history {

constexpr int kChunkShift = 6;
constexpr int kChunkLength = 1 << kChunkShift;  // generations per chunk
constexpr int kPaddingWords = 2;

// Words of a row whose cells' data take dataWords words in all.
inline size_t rowWords(size_t cells, size_t dataWords) {
    return cells + 1 + dataWords + kPaddingWords;
}

// The largest value cell index can hold in the row: its base + 2^width - 1
// (every value of the cell lies between its base and this).
inline int64_t largestValue(const uint64_t* row, size_t index) {
    const uint32_t offset = static_cast<uint32_t>(row[index] >> 32);
    const unsigned width = static_cast<uint32_t>(row[index + 1] >> 32) - offset;
    const int64_t base = static_cast<int32_t>(static_cast<uint32_t>(row[index]));
    return base + static_cast<int64_t>((uint64_t{1} << width) - 1);
}

inline int readValue(const uint64_t* row, size_t cells, size_t index, unsigned slot) {
    const uint64_t header = row[index];
    const uint32_t offset = static_cast<uint32_t>(header >> 32);
    const unsigned width = static_cast<uint32_t>(row[index + 1] >> 32) - offset;
    const int64_t base = static_cast<int32_t>(static_cast<uint32_t>(header));
    const unsigned bit = slot * width;
    const uint64_t* word = row + cells + 1 + offset + (bit >> 6);
    const unsigned shift = bit & 63;
    // (next << 1) << (63 - shift) is the next word's share, 0 when shift = 0.
    const uint64_t bits = (word[0] >> shift) | ((word[1] << 1) << (63 - shift));
    const uint64_t mask = (uint64_t{1} << width) - 1;
    return static_cast<int>(base + static_cast<int64_t>(bits & mask));
}

// The 64 values of cell index in a row, readValue of every slot: the width
// and base are loaded once for the cell.
inline void readCell(const uint64_t* row, size_t cells, size_t index, int32_t* out) {
    const uint64_t header = row[index];
    const uint32_t offset = static_cast<uint32_t>(header >> 32);
    const unsigned width = static_cast<uint32_t>(row[index + 1] >> 32) - offset;
    const int64_t base = static_cast<int32_t>(static_cast<uint32_t>(header));
    const uint64_t* data = row + cells + 1 + offset;
    const uint64_t mask = (uint64_t{1} << width) - 1;
    for (unsigned slot = 0, bit = 0; slot < static_cast<unsigned>(kChunkLength); ++slot, bit += width) {
        const uint64_t* word = data + (bit >> 6);
        const unsigned shift = bit & 63;
        const uint64_t bits = (word[0] >> shift) | ((word[1] << 1) << (63 - shift));
        out[slot] = static_cast<int32_t>(base + static_cast<int64_t>(bits & mask));
    }
}

// A row of `cells` cells, every value 0.
std::unique_ptr<uint64_t[]> zeroRow(size_t cells);

// Packs values[slot * stride + i] (slot 0..slots-1, cell i 0..cells-1; the
// slots from `slots` to 63 hold 0) into a new row and zeroes the values read
// when zeroSource is set. scratch is working memory kept between calls. Null
// when the row's memory cannot be had; words receives the row's size.
std::unique_ptr<uint64_t[]> packRow(int32_t* values, size_t stride, size_t cells, int slots,
                                    bool zeroSource, std::vector<uint64_t>& scratch,
                                    size_t& words);
// The same row left at the start of scratch (sized for the widest row of
// `cells` cells); returns its words. For a writer that puts it elsewhere.
size_t packRowInScratch(int32_t* values, size_t stride, size_t cells, int slots, bool zeroSource,
                        std::vector<uint64_t>& scratch);
// Words of scratch that packRowInScratch needs for `cells` cells.
inline size_t scratchWords(size_t cells) { return rowWords(cells, cells * 32); }

// Writes the 64 distances of one cell, `width` bits each (1 to 32, every
// distance below 2^width), to the `width` words at out: the data of a cell in
// a row. The narrowest widths by bit planes in SIMD lanes where the processor
// has them; encodeCellPlain is the same, value by value.
void encodeCell(unsigned width, const uint32_t* distances, uint64_t* out);
void encodeCellPlain(unsigned width, const uint32_t* distances, uint64_t* out);

// The 64 values of every cell of a row, as packRow takes them (stride cells).
void unpackRow(const uint64_t* row, size_t cells, int32_t* values);

// Writes the value of cell index at slot in place when it lies within the
// cell's base and width; false (nothing written) otherwise.
bool storeInPlace(uint64_t* row, size_t cells, size_t index, unsigned slot, int value);

}  // namespace packed_history
