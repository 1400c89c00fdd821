// The backward copy made by the forward pass: each chunk of 64 generations is
// encoded from the staging ring right after the ring is packed. The packed
// rows' headers give every cell's base and width per series (the last,
// partial chunk finds its ranges itself: its row counts the slots past EndTime
// as 0). The ring holds a series' generation for every cell in a row, so a
// tile of 16 neighbouring cells is encoded together: each generation's series
// are put side by side in one word per cell, across the tile's cells, and each
// cell's 64 words are then laid end to end as the lazy build lays them.
#include "history/backward_history.h"

#include <algorithm>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "history/state_db_support.h"

namespace {

// Cells encoded together: a tile's row of one series and generation is one
// 64-byte line of the ring.
constexpr size_t kTileCells = 16;
// Bases and widths are gathered for this many cells at once; the ranges of a
// partial chunk are found for them together, in runs of 4 KiB of the ring,
// long enough for the processor's prefetching to follow.
constexpr size_t kStripCells = 64 * kTileCells;
// How many tiles ahead the ring's lines are asked for: a tile reads 320 lines
// (five series, 64 generations), too many runs for the processor to follow.
constexpr size_t kAheadTiles = 4;

// The ranges across a strip's cells, in lanes: the whole strip (Count, the
// loops of fixed length) or the last cells of the world (Count = 0). Integer
// work only, so the AVX2 version chosen at run time gives the same results.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#define VASTRID2_TILE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VASTRID2_TILE_CLONES
#endif

// Smallest and largest of each cell's values over `slots` generations of one
// series (rows `cells` apart), for a strip's cells.
template <size_t Count>
__attribute__((always_inline)) inline void stripRanges(const int32_t* __restrict rows, size_t cells,
                                                       size_t slots, size_t count,
                                                       int32_t* __restrict low,
                                                       int32_t* __restrict high) {
    const size_t n = Count != 0 ? Count : count;
    for (size_t i = 0; i < n; ++i) low[i] = high[i] = rows[i];
    for (size_t s = 1; s < slots; ++s) {
        const int32_t* __restrict row = rows + s * cells;
        for (size_t i = 0; i < n; ++i) {
            low[i] = std::min(low[i], row[i]);
            high[i] = std::max(high[i], row[i]);
        }
    }
}

// A tile's series: where each starts in the ring (its first cell, slot 0),
// its cells' bases and where each cell's series sits in its slot word.
struct TileSeries {
    int count = 0;  // series
    const int32_t* rows[BackwardHistory::kMaxSeries];
    const int32_t* low[BackwardHistory::kMaxSeries];
    const uint64_t* shift[BackwardHistory::kMaxSeries];
};

// Each cell's slot words, slotWords[s * 16 + i]: its distances to its bases,
// every series at its place. `cells` cells a generation's row, `n` cells.
void tileSlotWordsPlain(const TileSeries& t, size_t cells, size_t slots, size_t n,
                        uint64_t* slotWords) {
    for (size_t s = 0; s < slots; ++s) {
        uint64_t* words = slotWords + s * kTileCells;
        for (size_t i = 0; i < n; ++i) words[i] = 0;
        for (int k = 0; k < t.count; ++k) {
            const int32_t* row = t.rows[k] + s * cells;
            for (size_t i = 0; i < n; ++i) {
                const uint32_t distance =
                    static_cast<uint32_t>(row[i]) - static_cast<uint32_t>(t.low[k][i]);
                words[i] |= static_cast<uint64_t>(distance) << t.shift[k][i];
            }
        }
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VASTRID2_TILE_AVX2 1
// The same for a whole tile, 16 cells in four lanes of four 64-bit words, with
// a shift of its own in each lane: the same integer results.
__attribute__((target("avx2"))) void tileSlotWordsAvx2(const TileSeries& t, size_t cells,
                                                       size_t slots, uint64_t* slotWords) {
    __m256i low[BackwardHistory::kMaxSeries][2];
    __m256i shift[BackwardHistory::kMaxSeries][4];
    for (int k = 0; k < t.count; ++k) {
        for (int h = 0; h < 2; ++h) {
            low[k][h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.low[k] + 8 * h));
        }
        for (int q = 0; q < 4; ++q) {
            shift[k][q] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.shift[k] + 4 * q));
        }
    }
    for (size_t s = 0; s < slots; ++s) {
        __m256i words[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                            _mm256_setzero_si256()};
        for (int k = 0; k < t.count; ++k) {
            const int32_t* row = t.rows[k] + s * cells;
            // The row's line of a tile further on, asked for now.
            __builtin_prefetch(row + kAheadTiles * kTileCells);
            for (int h = 0; h < 2; ++h) {
                const __m256i distances = _mm256_sub_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 8 * h)), low[k][h]);
                const __m256i first = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(distances));
                const __m256i second =
                    _mm256_cvtepu32_epi64(_mm256_extracti128_si256(distances, 1));
                words[2 * h] =
                    _mm256_or_si256(words[2 * h], _mm256_sllv_epi64(first, shift[k][2 * h]));
                words[2 * h + 1] = _mm256_or_si256(words[2 * h + 1],
                                                   _mm256_sllv_epi64(second, shift[k][2 * h + 1]));
            }
        }
        for (int q = 0; q < 4; ++q) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(slotWords + s * kTileCells + 4 * q),
                                words[q]);
        }
    }
}

bool avx2Lanes() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

VASTRID2_TILE_CLONES
void fullStripRanges(const int32_t* rows, size_t cells, size_t slots, int32_t* low, int32_t* high) {
    stripRanges<kStripCells>(rows, cells, slots, kStripCells, low, high);
}

}  // namespace

void BackwardHistory::copyChunkFromRing(const int32_t* ring, size_t ringSlots, int chunk, int slots,
                                        const uint64_t* const* packedRows) {
    if (!headers_ || concurrent_ || chunk < 0 || static_cast<size_t>(chunk) >= chunks_) return;
    const size_t cells = static_cast<size_t>(database_.numberOfEntries());
    const size_t slotCount = static_cast<size_t>(std::min(std::max(slots, 1), kChunkLength));
    // A partial chunk's row counts the slots past EndTime as 0: its ranges
    // are found here.
    if (slotCount < static_cast<size_t>(kChunkLength)) packedRows = nullptr;
    for (int layer = 0; layer < layers_; ++layer) {
        const int32_t* rows[kMaxSeries];
        for (int k = 0; k < series_; ++k) {
            rows[k] = ring + static_cast<size_t>(historyBlock(layer, k)) * ringSlots * cells;
        }
        int32_t stripLow[kMaxSeries][kStripCells];
        unsigned stripWidth[kMaxSeries][kStripCells];
        for (size_t first = 0; first < cells; first += kTileCells) {
            const size_t count = std::min(kTileCells, cells - first);
            const size_t inStrip = first % kStripCells;
            if (inStrip == 0) {
                const size_t stripCount = std::min(kStripCells, cells - first);
                for (int k = 0; k < series_; ++k) {
                    unsigned* width = stripWidth[k];
                    if (packedRows != nullptr) {
                        // The packing found each cell's base and width: its row's headers.
                        const uint64_t* headers = packedRows[historyBlock(layer, k)] + first;
                        for (size_t j = 0; j < stripCount; ++j) {
                            stripLow[k][j] =
                                static_cast<int32_t>(static_cast<uint32_t>(headers[j]));
                            width[j] = static_cast<unsigned>(headers[j + 1] >> 32) -
                                       static_cast<unsigned>(headers[j] >> 32);
                        }
                        continue;
                    }
                    // The ranges of the strip, a run of a generation's row at a time.
                    int32_t high[kStripCells];
                    if (stripCount == kStripCells) {
                        fullStripRanges(rows[k] + first, cells, slotCount, stripLow[k], high);
                    } else {
                        stripRanges<0>(rows[k] + first, cells, slotCount, stripCount, stripLow[k],
                                       high);
                    }
                    for (size_t j = 0; j < stripCount; ++j) {
                        width[j] = state_db_detail::bitWidth(static_cast<uint64_t>(
                            static_cast<int64_t>(high[j]) - static_cast<int64_t>(stripLow[k][j])));
                    }
                }
            }
            // Their headers are wanted below: asked for now.
            for (size_t i = 0; i < count; ++i) {
                __builtin_prefetch(&headers_[recordOf(static_cast<int>(first + i), layer) +
                                             static_cast<size_t>(chunk)]);
            }
            // Each cell's header, and where its series sit in a slot word
            // (a cell whose slot does not fit a word is encoded apart).
            EncodedChunk encoded[kTileCells];
            uint64_t shiftOf[kMaxSeries][kTileCells];
            bool inWord[kTileCells];
            for (size_t i = 0; i < count; ++i) {
                EncodedChunk& c = encoded[i];
                c.slotBits = 0;
                c.wide = false;
                for (int k = 0; k < kMaxSeries; ++k) {
                    c.base[k] = 0;
                    c.width[k] = 0;
                }
                for (int k = 0; k < series_; ++k) {
                    const unsigned w = stripWidth[k][inStrip + i];
                    c.base[k] = stripLow[k][inStrip + i];
                    c.width[k] = w;
                    c.wide = c.wide || w >= 32;
                    shiftOf[k][i] = c.slotBits;
                    c.slotBits += w;
                }
                inWord[i] = !c.wide && c.slotBits <= 64;
                if (!inWord[i]) {
                    for (int k = 0; k < series_; ++k) shiftOf[k][i] = 0;
                }
            }
            // Every slot's series side by side in one word per cell. The
            // slots past EndTime repeat the first generation.
            uint64_t slotWords[kChunkLength][kTileCells];
            TileSeries tile;
            tile.count = series_;
            for (int k = 0; k < series_; ++k) {
                tile.rows[k] = rows[k] + first;
                tile.low[k] = stripLow[k] + inStrip;
                tile.shift[k] = shiftOf[k];
            }
#if defined(VASTRID2_TILE_AVX2)
            if (count == kTileCells && avx2Lanes() && !plainCopyEncoding_) {
                tileSlotWordsAvx2(tile, cells, slotCount, slotWords[0]);
            } else {
                tileSlotWordsPlain(tile, cells, slotCount, count, slotWords[0]);
            }
#else
            tileSlotWordsPlain(tile, cells, slotCount, count, slotWords[0]);
#endif
            for (size_t s = slotCount; s < static_cast<size_t>(kChunkLength); ++s) {
                for (size_t i = 0; i < count; ++i) slotWords[s][i] = slotWords[0][i];
            }
            for (size_t i = 0; i < count; ++i) {
                const int index = static_cast<int>(first + i);
                const size_t record = recordOf(index, layer) + static_cast<size_t>(chunk);
                EncodedChunk& c = encoded[i];
                if (inWord[i]) {
                    const unsigned bits = c.slotBits;
                    uint64_t* words = c.words;
                    std::fill(words, words + std::max(bits, 1u) + 1, uint64_t{0});
                    // The slots end to end: a word is written once it is full.
                    uint64_t pending = 0;
                    unsigned used = 0;  // bits of pending taken, below 64
                    uint64_t* out = words;
                    for (unsigned s = 0; s < static_cast<unsigned>(kChunkLength); ++s) {
                        const uint64_t slotWord = slotWords[s][i];
                        pending |= slotWord << used;
                        used += bits;
                        if (used >= 64) {
                            *out++ = pending;
                            used -= 64;
                            // The slot's bits that did not fit (none when it
                            // ended the word).
                            pending = used == 0 ? 0 : slotWord >> (bits - used);
                        }
                    }
                } else if (!c.wide) {
                    // Slots wider than a word: the general encoding, from the
                    // cell's values.
                    int32_t values[kMaxSeries][kChunkLength];
                    for (int k = 0; k < series_; ++k) {
                        for (size_t s = 0; s < static_cast<size_t>(kChunkLength); ++s) {
                            values[k][s] = rows[k][(s < slotCount ? s : 0) * cells + first + i];
                        }
                    }
                    encodeValues(values, c);
                }
                if (headers_[record].layout == kNotBuilt) storeChunk(record, c);
            }
        }
    }
}
