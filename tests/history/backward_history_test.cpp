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
    WrittenHistory(int cells, int layers, int endTime) : db(nullptr, cells, 16, 1, cells) {
        for (int i = 0; i < cells; ++i) {
            owned_.push_back(std::make_unique<cell>());
            list_.push_back(owned_.back().get());
        }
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
        // first read), the chunks' first generations and the generations
        // before them (a view opened on a chunk's first generation is that
        // chunk's).
        const int64_t demes = static_cast<int64_t>(c.cells) * c.layers;
        const int64_t chunkStarts = c.endTime / 64 + 1;
        const int64_t unserved = chunkStarts + (chunkStarts - 1) + (c.endTime % 64 != 0 ? 1 : 0);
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

// Several threads read one copy at once, each from its own deme onwards and
// through views as a genealogy reads, so that chunks are built by whichever
// thread reaches them first: every value equals the plain read's, also where
// the allowance runs out and chunks are read from the history, and where
// chunks of constant values take no bits a slot. (Under ThreadSanitizer the
// test also shows that no read meets a chunk being written.)
TEST(BackwardHistoryTest, ReadersOnSeveralThreadsReadWhatThePlainReadsRead) {
    enum class Values { kNarrow, kWide, kConstant };
    struct Case {
        const char* what;
        Values values;
    };
    const Case cases[] = {{"every chunk copied", Values::kNarrow},
                          {"allowance spent", Values::kWide},
                          {"constant chunks", Values::kConstant}};
    constexpr int kThreads = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrittenHistory h(9, 2, 300);
        if (c.values == Values::kWide) {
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
        BackwardHistory copy(h.db, true);
        ASSERT_EQ(copy.build(), BackwardHistory::Refusal::kNone);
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

}  // namespace
