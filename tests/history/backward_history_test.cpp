#include "history/backward_history.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demography/cell.h"
#include "history/history_reads.h"
#include "history/state_db.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace {

using test_support::CapturedOutput;

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A history of `cells` unlinked cells whose values the test writes, then
// finishes as the forward pass does.
class WrittenHistory {
  public:
    // limitBytes: a memory limit, beyond which the rows go to spillFolder.
    WrittenHistory(int cells, int layers, int endTime, uint64_t limitBytes = UINT64_MAX,
                   const std::string& spillFolder = "")
        : db(nullptr, cells, 16, 1, cells) {
        for (int i = 0; i < cells; ++i) {
            owned_.push_back(std::make_unique<cell>());
            list_.push_back(owned_.back().get());
        }
        if (limitBytes != UINT64_MAX) db.setMemoryLimit(limitBytes, spillFolder, "a test limit");
        db.buildFor(list_, layers, endTime, false);
    }
    int blocks() const { return db.layers() * kSeriesPerLayer + db.layers() * (db.layers() - 1); }

    StateDB db;

  private:
    std::vector<std::unique_ptr<cell>> owned_;
    std::vector<cell*> list_;
};

// A deterministic spread of values: mostly near a level that drifts with the
// cell, some zeros and negatives, and (wide) values across the whole int range.
int32_t valueFor(uint64_t& state, int pattern) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint32_t r = static_cast<uint32_t>(state >> 33);
    switch (pattern) {
        case 0:
            return 0;
        case 1:
            return static_cast<int32_t>(1000 + r % 17);
        case 2:
            return static_cast<int32_t>(r % 5) - 2;
        case 3:
            return static_cast<int32_t>(r % 100000);
        default:
            return static_cast<int32_t>(r & 0x3fffffff) - 0x1fffffff;  // 30-bit range
    }
}

void fill(WrittenHistory& h, uint64_t seed, bool wide) {
    uint64_t state = seed;
    for (int block = 0; block < h.blocks(); ++block) {
        for (int index = 0; index < h.db.numberOfEntries(); ++index) {
            // Each cell keeps a pattern for a stretch of generations, changing
            // within chunks as well as at their edges.
            for (int t = 0; t <= h.db.endTime(); ++t) {
                const int stretch = (t + index * 7) / 23;
                const int pattern = (stretch + block + index) % (wide ? 5 : 4);
                h.db.store(block, t, index, valueFor(state, pattern));
            }
        }
    }
}

// Sizes near a level and a few migrants, as a forward pass leaves them.
void fillNarrow(WrittenHistory& h) {
    uint64_t state = 3;
    for (int block = 0; block < h.blocks(); ++block) {
        for (int index = 0; index < h.db.numberOfEntries(); ++index) {
            for (int t = 0; t <= h.db.endTime(); ++t) {
                h.db.store(block, t, index, valueFor(state, block == 0 ? 1 : 2));
            }
        }
    }
}

// One deme's counts read one way (got) equal those read the other (expected).
void expectSameCounts(const DemeGenerationCounts& got, const DemeGenerationCounts& expected,
                      const DemeRead& deme, int t) {
    const std::string where = "cell " + std::to_string(deme.index) + " layer " +
                              std::to_string(deme.layer) + " t " + std::to_string(t);
    EXPECT_EQ(got.size, expected.size) << where;
    EXPECT_EQ(got.previousSize, expected.previousSize) << where;
    EXPECT_EQ(got.fromNorth, expected.fromNorth) << where;
    EXPECT_EQ(got.fromSouth, expected.fromSouth) << where;
    EXPECT_EQ(got.fromEast, expected.fromEast) << where;
    EXPECT_EQ(got.fromWest, expected.fromWest) << where;
    EXPECT_EQ(got.fromOtherLayer, expected.fromOtherLayer) << where;
}

// Every read through reads equals the plain reads, with and without the size,
// at every generation of every deme.
void expectSameReads(const StateDB& db, const HistoryReads& reads, bool betweenLayers) {
    const PlainHistoryReads plain(db, betweenLayers);
    std::vector<DemeRead> demes;
    for (int index = db.numberOfEntries() - 1; index >= 0; --index) {
        for (int layer = 0; layer < db.layers(); ++layer) {
            demes.push_back(DemeRead{index, layer, (index + layer) % 2});
        }
    }
    for (int t = 0; t <= db.endTime(); ++t) {
        std::vector<DemeGenerationCounts> expected(demes.size(), DemeGenerationCounts{});
        std::vector<DemeGenerationCounts> got(demes.size(), DemeGenerationCounts{});
        for (size_t i = 0; i < demes.size(); ++i) expected[i].size = got[i].size = -77;
        plain.readGeneration(t, demes.data(), demes.size(), expected.data());
        reads.readGeneration(t, demes.data(), demes.size(), got.data());
        for (size_t i = 0; i < demes.size(); ++i) {
            expectSameCounts(got[i], expected[i], demes[i], t);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Generation by generation from EndTime down, as a genealogy reads: each deme
// reads through its chunk view where the view serves the generation, and
// through readGenerationAndViews (which renews the view) otherwise. Every
// value equals the plain read's. Returns how many reads the views served.
int64_t expectSameReadsThroughViews(const StateDB& db, const HistoryReads& reads,
                                    bool betweenLayers) {
    const PlainHistoryReads plain(db, betweenLayers);
    std::vector<DemeRead> demes;
    for (int index = 0; index < db.numberOfEntries(); ++index) {
        for (int layer = 0; layer < db.layers(); ++layer) {
            demes.push_back(DemeRead{index, layer, 1});
        }
    }
    std::vector<DemeChunkView> views(demes.size());
    int64_t served = 0;
    for (int t = db.endTime(); t >= 0; --t) {
        std::vector<DemeGenerationCounts> expected(demes.size(), DemeGenerationCounts{});
        plain.readGeneration(t, demes.data(), demes.size(), expected.data());
        for (size_t i = 0; i < demes.size(); ++i) {
            DemeGenerationCounts g{};
            if (views[i].serves(t)) {
                views[i].read(t, g);
                ++served;
            } else {
                DemeChunkView* view = &views[i];
                reads.readGenerationAndViews(t, &demes[i], 1, &g, &view);
            }
            expectSameCounts(g, expected[i], demes[i], t);
            if (::testing::Test::HasFailure()) return served;
        }
    }
    return served;
}

TEST(BackwardHistoryTest, ChunkViewsReadWhatThePlainReadsRead) {
    struct Case {
        int cells;
        int layers;
        int endTime;
        bool betweenLayers;
        bool wide;               // values over 30 bits: some slots too wide for a view
        uint64_t bytesPerValue;  // the allowance (4: runs out with wide values)
    };
    const Case cases[] = {{5, 1, 63, false, false, 4},  {4, 1, 64, false, false, 4},
                          {7, 1, 200, false, false, 4}, {3, 2, 130, true, false, 4},
                          {2, 2, 70, false, false, 4},  {7, 1, 200, false, true, 32},
                          {3, 2, 130, true, true, 32},  {3, 1, 200, false, true, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cells " + std::to_string(c.cells) + ", layers " + std::to_string(c.layers) +
                     ", EndTime " + std::to_string(c.endTime) + (c.wide ? ", wide" : "") +
                     ", allowance " + std::to_string(c.bytesPerValue));
        WrittenHistory h(c.cells, c.layers, c.endTime);
        if (c.wide) {
            fill(h, 777u + static_cast<uint64_t>(c.endTime), true);
        } else {
            fillNarrow(h);
        }
        h.db.finishWriting();
        CapturedOutput output;
        BackwardHistory copy(h.db, c.betweenLayers, c.bytesPerValue);
        ASSERT_EQ(copy.build(), BackwardHistory::Refusal::kNone);
        const int64_t served = expectSameReadsThroughViews(h.db, copy, c.betweenLayers);
        // Narrow values: every generation comes from a view but EndTime (the
        // first read) and the chunks' first generations (a view opened on a
        // chunk's first generation is the chunk before's, which serves the
        // generation after it in the genealogy).
        const int64_t demes = static_cast<int64_t>(c.cells) * c.layers;
        const int64_t chunkStarts = c.endTime / 64 + 1;
        const int64_t unserved = chunkStarts + (c.endTime % 64 != 0 ? 1 : 0);
        if (c.wide) {
            EXPECT_LT(served, demes * (c.endTime + 1 - unserved));
        } else {
            EXPECT_EQ(served, demes * (c.endTime + 1 - unserved));
        }
    }
    // The plain reads give no views: every read goes through them.
    WrittenHistory h(3, 2, 100);
    fillNarrow(h);
    h.db.finishWriting();
    const PlainHistoryReads plain(h.db, true);
    EXPECT_FALSE(plain.givesViews());
    EXPECT_EQ(expectSameReadsThroughViews(h.db, plain, true), 0);
}

TEST(BackwardHistoryTest, EveryReadEqualsThePlainRead) {
    struct Case {
        int cells;
        int layers;
        int endTime;
        bool betweenLayers;
    };
    // EndTimes within one chunk, on its edge and past it; one and two layers.
    const Case cases[] = {{3, 1, 0, false},   {5, 1, 63, false}, {4, 1, 64, false},
                          {7, 1, 200, false}, {3, 2, 130, true}, {6, 2, 64, true},
                          {2, 2, 70, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cells " + std::to_string(c.cells) + ", layers " + std::to_string(c.layers) +
                     ", EndTime " + std::to_string(c.endTime));
        WrittenHistory h(c.cells, c.layers, c.endTime);
        fill(h, 12345u + static_cast<uint64_t>(c.endTime), true);
        h.db.finishWriting();
        // Widths up to 30 bits need more than the usual allowance.
        BackwardHistory copy(h.db, c.betweenLayers, 32);
        ASSERT_EQ(copy.build(), BackwardHistory::Refusal::kNone);
        EXPECT_GT(copy.bytesInUse(), 0u);
        EXPECT_LE(copy.bytesInUse(), BackwardHistory::allowedBytes(static_cast<uint64_t>(c.cells),
                                                                   c.layers, c.endTime, 32));
        expectSameReads(h.db, copy, c.betweenLayers);
    }
}

TEST(BackwardHistoryTest, ChoosesTheCopyOnlyForAFinishedHistory) {
    WrittenHistory h(4, 1, 100);
    fillNarrow(h);
    {
        CapturedOutput output;
        std::unique_ptr<HistoryReads> reads = chooseHistoryReads(h.db, false);
        EXPECT_EQ(reads->bytesInUse(), 0u);  // still being written: plain reads, silently
        EXPECT_EQ(output.log(), "");
    }
    h.db.finishWriting();
    CapturedOutput output;
    std::unique_ptr<HistoryReads> reads = chooseHistoryReads(h.db, false);
    EXPECT_GT(reads->bytesInUse(), 0u);
    EXPECT_EQ(output.log(), "");
    expectSameReads(h.db, *reads, false);
}

TEST(BackwardHistoryTest, ChunksThatDoNotFitAreReadFromTheHistory) {
    struct Case {
        const char* what;
        bool wide;            // values over 30 bits in every series: the allowance runs out
        bool fullRange;       // INT32_MIN and INT32_MAX in one chunk: no 31-bit width holds it
        const char* message;  // in the log once, or nothing
    };
    const Case cases[] = {
        {"allowance spent", true, false,
         "INFO: the backward copy of the history reached its allowance ("},
        {"full range", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrittenHistory h(3, 1, 200);
        if (c.wide) {
            uint64_t state = 99;
            for (int block = 0; block < h.blocks(); ++block) {
                for (int index = 0; index < 3; ++index) {
                    for (int t = 0; t <= 200; ++t) h.db.store(block, t, index, valueFor(state, 4));
                }
            }
        } else {
            fillNarrow(h);
        }
        if (c.fullRange) {
            h.db.store(StateDB::seriesBlock(0, kSeriesFromEast), 70, 1, INT32_MIN);
            h.db.store(StateDB::seriesBlock(0, kSeriesFromEast), 71, 1, INT32_MAX);
        }
        h.db.finishWriting();
        CapturedOutput output;
        std::unique_ptr<HistoryReads> reads = chooseHistoryReads(h.db, false);
        ASSERT_GT(reads->bytesInUse(), 0u);  // the copy, not the plain reads
        expectSameReads(h.db, *reads, false);
        expectSameReads(h.db, *reads, false);  // the chunks built, and those left out, again
        EXPECT_LE(reads->bytesInUse(), BackwardHistory::allowedBytes(3, 1, 200));
        if (*c.message != '\0') {
            EXPECT_EQ(countOf(output.log(), c.message), 1) << output.log();
        } else {
            EXPECT_EQ(output.log(), "");
        }
    }
}

// --- The copy made by the forward pass ----------------------------------------

namespace forward_copy {

// The kinds of values a chunk of a cell holds, for a stretch of generations.
enum class Values { kNarrow, kMixed };

// The value of one series, cell and generation: deterministic, without state,
// so that it can be written generation by generation as the forward pass
// writes. Mixed values change their pattern within chunks and at their
// edges: zeros, narrow sizes, small signed counts, 17-bit values (slots wider
// than a word) and 30-bit ones, and in one cell the whole int range (a chunk
// read from the history).
int32_t valueOf(Values kind, int block, int index, int t) {
    uint64_t state = (static_cast<uint64_t>(block) << 40) ^ (static_cast<uint64_t>(index) << 20) ^
                     static_cast<uint64_t>(t) ^ 0x9e3779b97f4a7c15ULL;
    state *= 0xbf58476d1ce4e5b9ULL;
    state ^= state >> 31;
    if (kind == Values::kNarrow) return valueFor(state, block == 0 ? 1 : 2);
    if (index == 1 && block == 1 && t == 70) return INT32_MIN;
    if (index == 1 && block == 1 && t == 71) return INT32_MAX;
    const int pattern = ((t + index * 7) / 23 + block + index) % 5;
    return valueFor(state, pattern);
}

// Writes every value generation by generation, as the forward pass does;
// from generation copyFrom on (its chunk packed first) the history makes
// the copy as it writes. Then finishes the writing.
void writeByGenerations(WrittenHistory& h, Values kind, std::unique_ptr<BackwardHistory> copy,
                        bool betweenLayers, int copyFrom = 0) {
    for (int t = 0; t <= h.db.endTime(); ++t) {
        if (t == copyFrom) h.db.copyWhileWriting(std::move(copy), betweenLayers);
        for (int block = 0; block < h.blocks(); ++block) {
            for (int index = 0; index < h.db.numberOfEntries(); ++index) {
                h.db.store(block, t, index, valueOf(kind, block, index, t));
            }
        }
    }
    h.db.finishWriting();
}

}  // namespace forward_copy

// Several threads read one copy at once, each from its own deme onwards and
// through views as a genealogy reads, so that chunks are built by whichever
// thread reaches them first: every value equals the plain read's, also where
// the allowance runs out and chunks are read from the history, and where
// chunks of constant values take no bits a slot, and where the forward pass
// made the later chunks and the threads build the first ones. (Under
// ThreadSanitizer the test also shows that no read meets a chunk being
// written.)
TEST(BackwardHistoryTest, ReadersOnSeveralThreadsReadWhatThePlainReadsRead) {
    enum class Values { kNarrow, kWide, kConstant, kMadeWhileWriting };
    struct Case {
        const char* what;
        Values values;
    };
    const Case cases[] = {{"every chunk copied", Values::kNarrow},
                          {"allowance spent", Values::kWide},
                          {"constant chunks", Values::kConstant},
                          {"later chunks made while writing", Values::kMadeWhileWriting}};
    constexpr int kThreads = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrittenHistory h(9, 2, 300);
        std::unique_ptr<BackwardHistory> made;
        if (c.values == Values::kMadeWhileWriting) {
            auto copy = std::make_unique<BackwardHistory>(h.db, true);
            ASSERT_EQ(copy->build(), BackwardHistory::Refusal::kNone);
            forward_copy::writeByGenerations(h, forward_copy::Values::kNarrow, std::move(copy),
                                             true, 100);
            made = h.db.takeBackwardCopy(true);
            ASSERT_TRUE(made);
            ASSERT_TRUE(made->recordBits(0, 0, 0).empty());
            ASSERT_FALSE(made->recordBits(0, 0, 1).empty());
        } else if (c.values == Values::kWide) {
            fill(h, 4242u, true);
        } else if (c.values == Values::kNarrow) {
            fillNarrow(h);
        } else {
            // Constant within chunks, changing between them.
            for (int block = 0; block < h.blocks(); ++block) {
                for (int index = 0; index < h.db.numberOfEntries(); ++index) {
                    for (int t = 0; t <= h.db.endTime(); ++t) {
                        h.db.store(block, t, index, block == 0 ? 100 + t / 64 : 0);
                    }
                }
            }
        }
        h.db.finishWriting();
        CapturedOutput output;
        if (!made) {
            made = std::make_unique<BackwardHistory>(h.db, true);
            ASSERT_EQ(made->build(), BackwardHistory::Refusal::kNone);
        }
        BackwardHistory& copy = *made;
        copy.allowConcurrentReads();
        const PlainHistoryReads plain(h.db, true);
        std::vector<DemeRead> demes;
        for (int index = 0; index < h.db.numberOfEntries(); ++index) {
            for (int layer = 0; layer < 2; ++layer) demes.push_back(DemeRead{index, layer, 1});
        }
        std::vector<int64_t> mismatches(kThreads, 0);
        std::vector<std::thread> readers;
        for (int k = 0; k < kThreads; ++k) {
            readers.emplace_back([&, k] {
                std::vector<DemeChunkView> views(demes.size());
                for (int t = h.db.endTime(); t >= 0; --t) {
                    for (size_t n = 0; n < demes.size(); ++n) {
                        const size_t i = (n + static_cast<size_t>(k) * 5) % demes.size();
                        DemeGenerationCounts got{};
                        if (views[i].serves(t)) {
                            views[i].read(t, got);
                        } else {
                            DemeChunkView* view = &views[i];
                            copy.readGenerationAndViews(t, &demes[i], 1, &got, &view);
                        }
                        DemeGenerationCounts expected{};
                        plain.readGeneration(t, &demes[i], 1, &expected);
                        if (std::memcmp(&got, &expected, sizeof got) != 0) ++mismatches[k];
                    }
                }
            });
        }
        for (std::thread& reader : readers) reader.join();
        for (int k = 0; k < kThreads; ++k) EXPECT_EQ(mismatches[k], 0) << "thread " << k;
        expectSameReads(h.db, copy, true);
        EXPECT_LE(copy.bytesInUse(), BackwardHistory::allowedBytes(9, 2, 300));
        EXPECT_EQ(countOf(output.log(), "reached its allowance"), c.values == Values::kWide ? 1 : 0)
            << output.log();
    }
}

TEST(BackwardHistoryTest, ACopyWhoseHeadersExceedTheAllowanceIsRefused) {
    WrittenHistory h(2, 1, 10);
    fillNarrow(h);
    h.db.finishWriting();
    BackwardHistory copy(h.db, false, 0);
    EXPECT_EQ(copy.build(), BackwardHistory::Refusal::kTooLarge);
    EXPECT_EQ(copy.bytesInUse(), 0u);
    EXPECT_EQ(copy.wantedBytes(), 2u * 32u);  // one header per cell and chunk
}

TEST(BackwardHistoryTest, AllowanceIsFourBytesPerValue) {
    // Generations in whole chunks of 64: 801 -> 832, 100 -> 128, 64 -> 64.
    EXPECT_EQ(BackwardHistory::allowedBytes(22057, 1, 800), 22057u * 832u * 4u);
    EXPECT_EQ(BackwardHistory::allowedBytes(10, 2, 99), 10u * 2u * 128u * 4u);
    EXPECT_EQ(BackwardHistory::allowedBytes(10, 1, 63), 10u * 64u * 4u);
    EXPECT_EQ(BackwardHistory::allowedBytes(UINT64_MAX / 2, 2, 10), UINT64_MAX);
}

// The copy the forward pass makes from its staging ring holds, record for
// record and bit for bit, what the lazy build makes from the packed history:
// narrow chunks, slots wider than a word, chunks whose range is too wide,
// partial last chunks, tiles and strips of cells cut by the world's end, one
// and two layers, with the processor's wide lanes and without, and a history
// whose rows go to disk. Its reads equal the plain reads.
TEST(BackwardHistoryTest, ACopyMadeWhileWritingHoldsTheLazyBuildsRecords) {
    using forward_copy::Values;
    struct Case {
        int cells;
        int layers;
        int endTime;
        bool betweenLayers;
        Values values;
        bool spills;
    };
    const Case cases[] = {
        {37, 1, 200, false, Values::kMixed, false}, {37, 2, 130, true, Values::kMixed, false},
        {2, 2, 70, false, Values::kMixed, false},   {20, 1, 63, false, Values::kMixed, false},
        {5, 1, 0, false, Values::kNarrow, false},   {1100, 1, 70, false, Values::kNarrow, false},
        {1100, 2, 64, true, Values::kMixed, false}, {37, 2, 200, true, Values::kMixed, true},
    };
    test_support::ScratchDir folder;
    for (const Case& c : cases) {
        for (const bool wideLanes : {true, false}) {
            SCOPED_TRACE("cells " + std::to_string(c.cells) + ", layers " +
                         std::to_string(c.layers) + ", EndTime " + std::to_string(c.endTime) +
                         (c.values == Values::kMixed ? ", mixed" : ", narrow") +
                         (c.spills ? ", spills" : "") + (wideLanes ? "" : ", plain lanes"));
            const uint64_t resident =
                StateDB::residentHistoryBytes(static_cast<uint64_t>(c.cells), c.layers, c.endTime);
            WrittenHistory h(c.cells, c.layers, c.endTime, c.spills ? resident + 4000 : UINT64_MAX,
                             folder.path());
            CapturedOutput output;
            auto made = std::make_unique<BackwardHistory>(h.db, c.betweenLayers, 32);
            ASSERT_EQ(made->build(), BackwardHistory::Refusal::kNone);
            if (!wideLanes) made->encodeWithoutWideLanes();
            forward_copy::writeByGenerations(h, c.values, std::move(made), c.betweenLayers);
            if (c.spills) {
                ASSERT_GT(h.db.bytesOnDisk(), 0u);
            }
            std::unique_ptr<BackwardHistory> copy = h.db.takeBackwardCopy(c.betweenLayers);
            ASSERT_TRUE(copy);
            BackwardHistory lazy(h.db, c.betweenLayers, 32);
            ASSERT_EQ(lazy.build(), BackwardHistory::Refusal::kNone);
            lazy.buildAll();
            const int chunks = (c.endTime + BackwardHistory::kChunkLength) >> 6;
            for (int index = 0; index < c.cells; ++index) {
                for (int layer = 0; layer < c.layers; ++layer) {
                    for (int chunk = 0; chunk < chunks; ++chunk) {
                        const std::vector<uint64_t> bits = copy->recordBits(index, layer, chunk);
                        ASSERT_FALSE(bits.empty()) << "cell " << index << " chunk " << chunk;
                        ASSERT_EQ(bits, lazy.recordBits(index, layer, chunk))
                            << "cell " << index << ", layer " << layer << ", chunk " << chunk;
                    }
                }
            }
            EXPECT_EQ(copy->bytesInUse(), lazy.bytesInUse());
            expectSameReads(h.db, *copy, c.betweenLayers);
        }
    }
}

// Only a finished forward pass hands its copy over, once, and only to
// genealogies that read the layers as it was made for; a store into
// generations already packed drops it. The reads stay exact either way.
TEST(BackwardHistoryTest, TheCopyMadeWhileWritingIsHandedOverOnlyWhenItHoldsTheHistory) {
    using forward_copy::Values;
    struct Case {
        const char* what;
        bool storeIntoPacked;
        bool askedBetweenLayers;
        bool handedOver;
    };
    const Case cases[] = {{"handed over", false, true, true},
                          {"a store into packed generations", true, true, false},
                          {"made for the other reading of the layers", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrittenHistory h(6, 2, 150);
        auto made = std::make_unique<BackwardHistory>(h.db, true, 32);
        ASSERT_EQ(made->build(), BackwardHistory::Refusal::kNone);
        h.db.copyWhileWriting(std::move(made), true);
        EXPECT_GT(h.db.backwardCopyBytes(), 0u);
        for (int t = 0; t <= 150; ++t) {
            EXPECT_FALSE(h.db.takeBackwardCopy(true)) << "still writing";
            for (int block = 0; block < h.blocks(); ++block) {
                for (int index = 0; index < 6; ++index) {
                    h.db.store(block, t, index,
                               forward_copy::valueOf(Values::kMixed, block, index, t));
                }
            }
        }
        if (c.storeIntoPacked) h.db.store(StateDB::seriesBlock(1, kSeriesFromWest), 20, 3, 12345);
        h.db.finishWriting();
        CapturedOutput output;
        std::unique_ptr<HistoryReads> reads = chooseHistoryReads(h.db, c.askedBetweenLayers);
        EXPECT_EQ(h.db.backwardCopyBytes(), 0u);  // handed over or dropped
        ASSERT_NE(dynamic_cast<BackwardHistory*>(reads.get()), nullptr);
        const auto* copy = static_cast<const BackwardHistory*>(reads.get());
        // A copy handed over holds every record already; a lazy one none yet.
        EXPECT_EQ(!copy->recordBits(5, 1, 0).empty(), c.handedOver);
        expectSameReads(h.db, *reads, c.askedBetweenLayers);
        EXPECT_FALSE(h.db.takeBackwardCopy(true));
    }
}

// The forward pass makes the copy when the genealogies' lineages can read
// every record the outlook expects to be filled, within what the memory limit
// leaves beside the history's cap; otherwise the genetic run builds it as it
// reads. The copy made stays within that room.
TEST(BackwardHistoryTest, TheForwardPassMakesTheCopyWhenTheLineagesReadMostOfIt) {
    using forward_copy::Values;
    struct Case {
        const char* what;
        bool outlookKnown;
        uint64_t occupiedPerChunk;
        uint64_t lineages;
        bool limited;  // a memory limit leaving room (see below) or none
        uint64_t roomBytes;
        bool made;
    };
    const uint64_t headers = 40u * 3u * BackwardHistory::kHeaderBytes;
    const Case cases[] = {
        {"no genetic run", true, 40, 0, false, 0, false},
        {"no outlook", false, 40, 1000, false, 0, false},
        {"lineages read every record", true, 40, 1, false, 0, true},
        {"too few lineages for every record", true, 66, 1, false, 0, false},
        {"room beside the history's cap", true, 40, 1000, true, headers + 64 * 1024, true},
        {"no room for the headers", true, 40, 1000, true, headers / 2, false},
        {"no room at all", true, 40, 1000, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrittenHistory probe(40, 1, 150);
        HistoryOutlook outlook;
        if (c.outlookKnown) {
            outlook.dataWords.assign(3, 40 * 5 * 4);
            outlook.occupiedRecords.assign(3, c.occupiedPerChunk);
            outlook.leastRoom = 1000;
        }
        probe.db.setOutlook(outlook);
        const uint64_t cap = probe.db.memoryCap();
        WrittenHistory h(40, 1, 150, c.limited ? cap + c.roomBytes : UINT64_MAX, "/nonexistent");
        h.db.setOutlook(outlook);
        ASSERT_EQ(h.db.memoryCap(), cap);
        prepareBackwardCopy(h.db, false, c.lineages);
        EXPECT_EQ(h.db.backwardCopyBytes() > 0, c.made);
        for (int t = 0; t <= 150; ++t) {
            for (int block = 0; block < h.blocks(); ++block) {
                for (int index = 0; index < 40; ++index) {
                    h.db.store(block, t, index,
                               forward_copy::valueOf(Values::kNarrow, block, index, t));
                }
            }
        }
        h.db.finishWriting();
        std::unique_ptr<BackwardHistory> copy = h.db.takeBackwardCopy(false);
        EXPECT_EQ(copy != nullptr, c.made);
        if (copy) {
            EXPECT_LE(copy->bytesInUse(), c.limited ? c.roomBytes : UINT64_MAX);
            expectSameReads(h.db, *copy, false);
        }
    }
}

}  // namespace
