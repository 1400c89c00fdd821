#include "history/packed_history.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "demography/cell.h"
#include "history/state_db.h"
#include "foundations/exception.h"

namespace {

using packed_history::kChunkLength;

// cells blank cells, owned by owned; the history's land in that order.
std::vector<cell*> makeLandCells(int cells, std::vector<std::unique_ptr<cell>>& owned) {
    std::vector<cell*> land;
    for (int i = 0; i < cells; ++i) {
        owned.push_back(std::make_unique<cell>());
        land.push_back(owned.back().get());
    }
    return land;
}

// 64 generations of `cells` cells, laid out as the staging ring holds them.
struct Chunk {
    size_t cells;
    std::vector<int32_t> values;  // [slot * cells + cell]
    int32_t& at(size_t cell, int slot) { return values[static_cast<size_t>(slot) * cells + cell]; }
};

// Each cell of the chunk follows one pattern, so one row mixes every width
// from 0 to 32 and words shared by neighbouring cells.
Chunk mixedChunk() {
    std::mt19937 random(12345);
    const size_t cells = 40;
    Chunk chunk{cells, std::vector<int32_t>(cells * kChunkLength)};
    for (size_t c = 0; c < cells; ++c) {
        for (int s = 0; s < kChunkLength; ++s) {
            int32_t v = 0;
            switch (c % 8) {
                case 0: v = 0; break;                                   // never occupied
                case 1: v = 1234567; break;                              // constant
                case 2: v = s == 37 ? -5 : 900; break;                   // one outlier
                case 3: v = s % 2 == 0 ? INT_MIN : INT_MAX; break;       // width 32
                case 4: v = static_cast<int32_t>(random() % 3) - 1; break;  // -1..1
                case 5: v = static_cast<int32_t>(random() >> (c % 31)); break;  // any width
                case 6: v = -100000 - s * 1000; break;                   // falling, negative
                default: v = s < 20 ? 0 : 50000 + s; break;             // colonised mid-chunk
            }
            chunk.at(c, s) = v;
        }
    }
    return chunk;
}

TEST(PackedHistoryTest, EveryValueOfEveryWidthReadsBackExactly) {
    Chunk chunk = mixedChunk();
    const Chunk original = chunk;
    std::vector<uint64_t> scratch;
    size_t words = 0;
    const auto row = packed_history::packRow(chunk.values.data(), chunk.cells, chunk.cells,
                                             kChunkLength, true, scratch, words);
    ASSERT_NE(row, nullptr);
    for (size_t c = 0; c < chunk.cells; ++c) {
        for (int s = 0; s < kChunkLength; ++s) {
            EXPECT_EQ(packed_history::readValue(row.get(), chunk.cells, c, static_cast<unsigned>(s)),
                      original.values[static_cast<size_t>(s) * chunk.cells + c])
                << "cell " << c << " slot " << s;
        }
    }
    for (int32_t v : chunk.values) ASSERT_EQ(v, 0) << "the staged values are cleared";
    // Constant and empty cells take no data words: far fewer than 64 x 4 bytes each.
    EXPECT_LT(words * 8, chunk.cells * kChunkLength * 4 / 2);

    std::vector<int32_t> unpacked(chunk.cells * kChunkLength);
    packed_history::unpackRow(row.get(), chunk.cells, unpacked.data());
    EXPECT_EQ(unpacked, original.values);
}

TEST(PackedHistoryTest, APartialChunkHoldsZeroBeyondItsGenerations) {
    Chunk chunk{3, std::vector<int32_t>(3 * kChunkLength, 77)};  // slots past 10 are stale
    std::vector<uint64_t> scratch;
    size_t words = 0;
    const auto row =
        packed_history::packRow(chunk.values.data(), 3, 3, 10, false, scratch, words);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(packed_history::readValue(row.get(), 3, c, 9), 77);
        EXPECT_EQ(packed_history::readValue(row.get(), 3, c, 10), 0);
        EXPECT_EQ(packed_history::readValue(row.get(), 3, c, 63), 0);
    }
}

// Cell c spans exactly c % 33 bits (its lowest and highest values both occur),
// from a base at INT_MIN, at INT_MAX less its span, or between the two: every
// width meets the extremes. 133 cells cross a tile of 128 and end with a group
// of fewer than four, 2181 cross two strips of 1024 (whose ranges are found
// together) and end in a shorter one; the staged rows hold other values past the cells and
// past the chunk's generations, which only the cleared slots lose.
TEST(PackedHistoryTest, EveryWidthFromNoneToThirtyTwoBitsReadsBackExactly) {
    struct Case {
        size_t cells;
        size_t stride;
        int slots;
    };
    const Case cases[] = {
        {133, 133, kChunkLength},
        {133, 140, kChunkLength},
        {133, 140, 37},
        {35, 35, 1},
        {2181, 2190, kChunkLength},
        {2181, 2181, 37},
    };
    const int32_t stale = 0x5a5a5a5a;
    std::mt19937 random(2024);
    for (const Case& k : cases) {
        std::vector<int32_t> staged(k.stride * kChunkLength, stale);
        std::vector<int32_t> expected(k.cells * kChunkLength, 0);  // 0 past k.slots
        size_t dataWords = 0;
        for (size_t c = 0; c < k.cells; ++c) {
            const unsigned width = static_cast<unsigned>(c % 33);
            const int64_t span = (int64_t{1} << width) - 1;
            const int64_t bases[] = {INT_MIN, INT_MAX - span, (int64_t{INT_MIN} + INT_MAX - span) / 2};
            const int64_t base = bases[c % 3];
            const size_t lowest = c % static_cast<size_t>(k.slots);
            const size_t highest = (c + 29) % static_cast<size_t>(k.slots);
            for (size_t s = 0; s < static_cast<size_t>(k.slots); ++s) {
                const int64_t distance = s == highest  ? span
                                         : s == lowest ? 0
                                                       : static_cast<int64_t>(random()) & span;
                const int32_t v = static_cast<int32_t>(base + distance);
                staged[s * k.stride + c] = v;
                expected[s * k.cells + c] = v;
            }
            dataWords += width;
        }
        std::vector<uint64_t> scratch;
        size_t words = 0;
        const auto row = packed_history::packRow(staged.data(), k.stride, k.cells, k.slots, true,
                                                 scratch, words);
        ASSERT_NE(row, nullptr);
        if (k.slots == kChunkLength) {
            EXPECT_EQ(words, packed_history::rowWords(k.cells, dataWords)) << "cells " << k.cells;
        }
        for (size_t c = 0; c < k.cells; ++c) {
            for (unsigned s = 0; s < static_cast<unsigned>(kChunkLength); ++s) {
                ASSERT_EQ(packed_history::readValue(row.get(), k.cells, c, s),
                          expected[s * k.cells + c])
                    << "cells " << k.cells << " slots " << k.slots << ": cell " << c
                    << " slot " << s;
            }
        }
        for (size_t s = 0; s < static_cast<size_t>(kChunkLength); ++s) {
            for (size_t i = 0; i < k.stride; ++i) {
                const bool cleared = s < static_cast<size_t>(k.slots) && i < k.cells;
                ASSERT_EQ(staged[s * k.stride + i], cleared ? 0 : stale)
                    << "slots " << k.slots << ": slot " << s << " position " << i;
            }
        }
    }
}

// The encoder of each width gives the words of its value-by-value twin, for
// distances at the extremes of the width and in between.
TEST(PackedHistoryTest, EveryEncoderMatchesItsPlainTwin) {
    std::mt19937 random(31);
    for (unsigned width = 1; width <= 32; ++width) {
        const uint32_t largest = width == 32 ? UINT32_MAX : (uint32_t{1} << width) - 1;
        for (int pattern = 0; pattern < 5; ++pattern) {
            uint32_t distances[kChunkLength];
            for (int s = 0; s < kChunkLength; ++s) {
                switch (pattern) {
                    case 0: distances[s] = 0; break;
                    case 1: distances[s] = largest; break;
                    case 2: distances[s] = s % 2 == 0 ? largest : 0; break;
                    case 3: distances[s] = static_cast<uint32_t>(s) & largest; break;
                    default: distances[s] = static_cast<uint32_t>(random()) & largest; break;
                }
            }
            std::vector<uint64_t> fast(width, 0x5a5a5a5a5a5a5a5aull), plain(width, 0);
            packed_history::encodeCell(width, distances, fast.data());
            packed_history::encodeCellPlain(width, distances, plain.data());
            ASSERT_EQ(fast, plain) << "width " << width << ", pattern " << pattern;
        }
    }
}

// In place when the value lies in the cell's range, refused (row unchanged)
// otherwise; neighbouring values, also those sharing a word, stay.
TEST(PackedHistoryTest, StoresInPlaceOnlyWithinTheCellsRange) {
    Chunk chunk = mixedChunk();
    std::vector<uint64_t> scratch;
    size_t words = 0;
    auto row = packed_history::packRow(chunk.values.data(), chunk.cells, chunk.cells,
                                       kChunkLength, false, scratch, words);
    struct Case {
        size_t cell;
        int slot;
        int value;
        bool fits;
    };
    const Case cases[] = {
        {3, 21, 7, true},           // width 32 takes anything
        {3, 63, INT_MIN, true},
        {2, 36, -5, true},          // base -5, 10 bits: -5..1018
        {2, 36, 1018, true},
        {2, 38, 1000, true},        // bits 380..389: across two words
        {2, 36, 1019, false},
        {4, 10, 1, true},           // base -1, 2 bits: -1..2
        {4, 32, 3, false},
        {4, 32, -2, false},
        {1, 5, 1234567, true},      // width 0: only the base itself
        {1, 5, 1234568, false},
        {0, 0, 1, false},
    };
    for (const Case& c : cases) {
        const bool stored =
            packed_history::storeInPlace(row.get(), chunk.cells, c.cell, static_cast<unsigned>(c.slot), c.value);
        EXPECT_EQ(stored, c.fits) << "cell " << c.cell << " slot " << c.slot;
        if (stored) chunk.at(c.cell, c.slot) = c.value;
        for (size_t x = 0; x < chunk.cells; ++x) {
            for (int s = 0; s < kChunkLength; ++s) {
                ASSERT_EQ(packed_history::readValue(row.get(), chunk.cells, x, static_cast<unsigned>(s)),
                          chunk.at(x, s))
                    << "after storing into cell " << c.cell << " slot " << c.slot << ": cell " << x
                    << " slot " << s;
            }
        }
    }
}

// A forward pass over 300 generations (five packed blocks, the last one
// partial) keeps every value, reads staged and packed generations alike,
// and a restart empties the history.
// A chunk read of one cell gives what the value reads give, slot by slot
// (0 past EndTime), from packed rows and from the staging ring alike.
void expectChunkReadsAsValueReads(const StateDB& db, int cells, const char* when) {
    const int chunks = (db.generations() + kChunkLength - 1) / kChunkLength;
    for (int block = 0; block < 12; ++block) {
        for (int chunk = 0; chunk < chunks; ++chunk) {
            for (int i = 0; i < cells; ++i) {
                int32_t values[kChunkLength];
                db.readCellChunk(block, chunk, i, values);
                for (int s = 0; s < kChunkLength; ++s) {
                    const int t = chunk * kChunkLength + s;
                    ASSERT_EQ(values[s], t < db.generations() ? db.read(block, t, i) : 0)
                        << when << ": block " << block << " generation " << t << " cell " << i;
                }
            }
        }
    }
}

TEST(PackedHistoryTest, AForwardPassReadsBackExactlyFromTheStoreAndFromItsPackedForm) {
    const int cells = 50;
    const int endTime = 299;
    std::vector<std::unique_ptr<cell>> owned;
    const std::vector<cell*> land = makeLandCells(cells, owned);
    StateDB db(nullptr, 1001, 500, 1, cells);
    db.buildFor(land, 2, endTime, false);
    std::mt19937 random(99);
    std::vector<int> expected(static_cast<size_t>(12 * (endTime + 1) * cells));
    auto slot = [&](int block, int t, int i) -> int& {
        return expected[(static_cast<size_t>(block) * (endTime + 1) + static_cast<size_t>(t)) * cells +
                        static_cast<size_t>(i)];
    };
    for (int t = 0; t <= endTime; ++t) {
        for (int block = 0; block < 12; ++block) {
            for (int i = 0; i < cells; ++i) {
                const int value = (i + block) % 5 == 0 ? 0
                                  : i % 7 == 0        ? static_cast<int>(random())
                                                      : 1000 + static_cast<int>(random() % 40);
                slot(block, t, i) = value;
                db.store(block, t, i, value);
            }
        }
        // Generations already written, staged or packed, read back during the pass.
        EXPECT_EQ(db.read(3, t, 4), slot(3, t, 4));
        if (t > 70) {
            EXPECT_EQ(db.read(7, t - 70, 8), slot(7, t - 70, 8));
        }
        if (t < endTime) {
            EXPECT_EQ(db.read(0, t + 1, 1), 0) << "not written yet";
        }
        if (t == 200) expectChunkReadsAsValueReads(db, cells, "during the pass");
    }
    db.finishWriting();
    for (int block = 0; block < 12; ++block) {
        for (int t = 0; t <= endTime; ++t) {
            for (int i = 0; i < cells; ++i) ASSERT_EQ(db.read(block, t, i), slot(block, t, i));
        }
    }
    expectChunkReadsAsValueReads(db, cells, "after the pass");
    EXPECT_LT(db.bytesInUse(), StateDB::historyBytes(cells, 2, endTime, false) / 2);
    EXPECT_GE(db.peakBytesInUse(), db.bytesInUse());

    // After the pass: a store outside a cell's range re-packs its block.
    db.store(5, 130, 9, -123456789);
    EXPECT_EQ(db.read(5, 130, 9), -123456789);
    EXPECT_EQ(db.read(5, 131, 9), slot(5, 131, 9));
    EXPECT_EQ(db.read(5, 130, 10), slot(5, 130, 10));

    db.restartWriting();
    for (int t = 0; t <= endTime; t += 37) EXPECT_EQ(db.read(2, t, 3), 0);
    db.store(2, 250, 3, 42);  // skipping four blocks that stay empty
    EXPECT_EQ(db.read(2, 250, 3), 42);
    EXPECT_EQ(db.read(2, 100, 3), 0);
}

// After a packing the ring still holds the packed generations' values: a
// generation of it reads 0 until written, a store or stagedRow makes every
// other cell of that generation 0, and a row to fill is handed over as it is,
// its cells then reading what the writer put there.
TEST(PackedHistoryTest, StagedGenerationsAfterAPackingReadZeroUntilWritten) {
    const int cells = 9;
    std::vector<std::unique_ptr<cell>> owned;
    const std::vector<cell*> land = makeLandCells(cells, owned);
    StateDB db(nullptr, 1001, 500, 1, cells);
    db.buildFor(land, 1, 199, false);
    for (int t = 0; t < kChunkLength; ++t) {
        for (int block = 0; block < 5; ++block) {
            for (int i = 0; i < cells; ++i) db.store(block, t, i, 1000 + 10 * t + block + i);
        }
    }
    db.store(0, kChunkLength, 0, 5);  // packs the first 64 generations
    for (int t = kChunkLength; t < 2 * kChunkLength; ++t) {
        for (int i = 0; i < cells; ++i) {
            if (t != kChunkLength || i != 0) {
                ASSERT_EQ(db.read(0, t, i), 0) << t << ", " << i;
            }
            ASSERT_EQ(db.read(3, t, i), 0) << t << ", " << i;
        }
    }
    EXPECT_EQ(db.read(0, kChunkLength, 0), 5);
    int32_t* staged = db.stagedRow(1, kChunkLength + 3);
    ASSERT_NE(staged, nullptr);
    for (int i = 0; i < cells; ++i) EXPECT_EQ(staged[i], 0) << i;
    staged[4] = 77;
    int32_t* filled = db.rowToFill(2, kChunkLength + 3);
    ASSERT_NE(filled, nullptr);
    for (int i = 0; i < cells; ++i) filled[i] = -i;
    EXPECT_EQ(db.stagedRow(2, kChunkLength + 3), filled);  // no longer stale: kept
    db.finishWriting();
    for (int i = 0; i < cells; ++i) {
        EXPECT_EQ(db.read(1, kChunkLength + 3, i), i == 4 ? 77 : 0) << i;
        EXPECT_EQ(db.read(2, kChunkLength + 3, i), -i) << i;
        EXPECT_EQ(db.read(4, kChunkLength + 3, i), 0) << i;
        EXPECT_EQ(db.read(4, kChunkLength - 1, i), 1000 + 10 * (kChunkLength - 1) + 4 + i) << i;
    }
}

// A restart while the ring still holds a pass's values (in the generations
// staged and in those already packed): every generation reads 0 again, a
// staged row is handed over zeroed, and only what is written after the
// restart is kept.
TEST(PackedHistoryTest, ARestartDuringThePassEmptiesTheRing) {
    const int cells = 9;
    std::vector<std::unique_ptr<cell>> owned;
    const std::vector<cell*> land = makeLandCells(cells, owned);
    StateDB db(nullptr, 1001, 500, 1, cells);
    db.buildFor(land, 1, 199, false);
    for (int t = 0; t < kChunkLength + 10; ++t) {  // one chunk packed, the next one staged
        for (int block = 0; block < 5; ++block) {
            for (int i = 0; i < cells; ++i) db.store(block, t, i, 1000 + 10 * t + block + i);
        }
    }
    db.restartWriting();
    for (int block = 0; block < 5; ++block) {
        for (int t = 0; t <= 199; ++t) {
            for (int i = 0; i < cells; ++i) {
                ASSERT_EQ(db.read(block, t, i), 0) << block << ", " << t;
            }
        }
    }
    int32_t* staged = db.stagedRow(1, 3);
    ASSERT_NE(staged, nullptr);
    for (int i = 0; i < cells; ++i) EXPECT_EQ(staged[i], 0) << i;
    staged[4] = 77;
    int32_t* filled = db.rowToFill(2, 5);
    ASSERT_NE(filled, nullptr);
    for (int i = 0; i < cells; ++i) filled[i] = -i;
    db.store(0, 70, 8, 12);  // packs the first chunk, with the stale generations as 0
    db.finishWriting();
    for (int block = 0; block < 5; ++block) {
        for (int t = 0; t <= 199; ++t) {
            for (int i = 0; i < cells; ++i) {
                const int expected = block == 1 && t == 3 && i == 4    ? 77
                                     : block == 2 && t == 5            ? -i
                                     : block == 0 && t == 70 && i == 8 ? 12
                                                                       : 0;
                ASSERT_EQ(db.read(block, t, i), expected) << block << ", " << t << ", " << i;
            }
        }
    }
}

// Stores in any order (the generation being written, generations encoded in
// quarters or packed in rows, generations far ahead) and reads at any time
// agree with a plain array, as does the first generation above zero.
TEST(PackedHistoryTest, StoresInAnyOrderReadBackAsAPlainHistory) {
    const int cells = 6;
    std::vector<std::unique_ptr<cell>> owned;
    const std::vector<cell*> land = makeLandCells(cells, owned);
    for (int endTime : {9, 40, 200}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            std::mt19937 random(seed);
            StateDB db(nullptr, 1001, 500, 1, cells);
            db.buildFor(land, 1, endTime, false);
            const int generations = endTime + 1;
            std::vector<int> plain(static_cast<size_t>(5 * generations * cells), 0);
            auto at = [&](int block, int t, int i) -> int& {
                return plain[(static_cast<size_t>(block) * generations + t) * cells + i];
            };
            auto anyValue = [&]() {
                switch (random() % 4) {
                    case 0: return 0;
                    case 1: return 500 + static_cast<int>(random() % 20);
                    case 2: return static_cast<int>(random());
                    default: return -static_cast<int>(random() % 100000);
                }
            };
            auto checkAll = [&](const char* when) {
                for (int block = 0; block < 5; ++block) {
                    for (int i = 0; i < cells; ++i) {
                        int first = -1;
                        for (int t = 0; t < generations; ++t) {
                            ASSERT_EQ(db.read(block, t, i), at(block, t, i))
                                << when << ", EndTime " << endTime << ", seed " << seed
                                << ": block " << block << " t " << t << " cell " << i;
                            if (first < 0 && at(block, t, i) > 0) first = t;
                        }
                        ASSERT_EQ(db.firstGenerationAboveZero(block, i), first) << when;
                    }
                }
            };
            int front = 0;
            for (int step = 0; step < 600; ++step) {
                const unsigned what = random() % 10;
                if (what < 6 && front < generations) {  // the next generation, whole
                    for (int block = 0; block < 5; ++block) {
                        for (int i = 0; i < cells; ++i) {
                            const int v = 1000 + static_cast<int>(random() % 50);
                            at(block, front, i) = v;
                            db.store(block, front, i, v);
                        }
                    }
                    ++front;
                } else if (what < 9) {  // anywhere
                    const int t = static_cast<int>(random() % static_cast<unsigned>(generations));
                    const int block = static_cast<int>(random() % 5);
                    const int i = static_cast<int>(random() % cells);
                    const int v = anyValue();
                    at(block, t, i) = v;
                    db.store(block, t, i, v);
                } else {
                    checkAll("while writing");
                }
            }
            db.finishWriting();
            checkAll("after the pass");
        }
    }
}

TEST(PackedHistoryTest, AStoreOutsideTheHistoryIsAnInternalError) {
#ifndef NDEBUG
    GTEST_SKIP() << "debug builds stop at the store's assertion";
#endif
    std::vector<std::unique_ptr<cell>> owned;
    owned.push_back(std::make_unique<cell>());
    StateDB db(nullptr, 1001, 500, 1, 1);
    db.buildFor({owned[0].get()}, 1, 100, false);
    db.finishWriting();
    try {
        db.store(0, 101, 0, 1);
        FAIL() << "no error";
    } catch (const TException& e) {
        EXPECT_NE(std::string(e.message().c_str()).find("generation 101"), std::string::npos);
    }
}

}  // namespace
