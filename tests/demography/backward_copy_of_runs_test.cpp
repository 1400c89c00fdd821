// The backward copy that a forward run makes as it writes its history holds,
// record for record and bit for bit, what the genetic run would build lazily
// from the packed history: the examples with one and two layers (whose
// genetic runs follow), under both methods of drawing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "demography_world_fixture.h"
#include "history/backward_history.h"

namespace {

struct RunCase {
    const char* name;
    const char* example;
    const char* lines;
};

class BackwardCopyOfRunsTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(BackwardCopyOfRunsTest, TheForwardRunsCopyIsTheLazyOne) {
    const RunCase& c = GetParam();
    demography_test::ExampleWorld example(c.example, c.lines);
    World& world = *example.world;
    ASSERT_EQ(example.build(), 1) << example.capture.log();
    ASSERT_EQ(world.SimulateWorld(), 1) << example.capture.log();
    StateDB& history = *world.history;
    const bool betweenLayers = history.layers() > 1;
    std::unique_ptr<BackwardHistory> made = history.takeBackwardCopy(betweenLayers);
    ASSERT_TRUE(made) << "the forward run made no copy";
    BackwardHistory lazy(history, betweenLayers);
    ASSERT_EQ(lazy.build(), BackwardHistory::Refusal::kNone);
    lazy.buildAll();
    const int chunks =
        (history.endTime() + BackwardHistory::kChunkLength) >> BackwardHistory::kChunkShift;
    int64_t records = 0;
    for (int index = 0; index < history.numberOfEntries(); ++index) {
        for (int layer = 0; layer < history.layers(); ++layer) {
            for (int chunk = 0; chunk < chunks; ++chunk) {
                const std::vector<uint64_t> bits = made->recordBits(index, layer, chunk);
                ASSERT_FALSE(bits.empty());
                ASSERT_EQ(bits, lazy.recordBits(index, layer, chunk))
                    << "cell " << index << ", layer " << layer << ", chunk " << chunk;
                ++records;
            }
        }
    }
    EXPECT_GT(records, 1000);
    EXPECT_EQ(made->bytesInUse(), lazy.bytesInUse());
}

INSTANTIATE_TEST_SUITE_P(
    Examples, BackwardCopyOfRunsTest,
    ::testing::Values(RunCase{"OneLayerSpecified", "small", "RandomDraws=specified\n"},
                      RunCase{"OneLayerFast", "small", "RandomDraws=fast\n"},
                      RunCase{"TwoLayersSpecified", "two_layers",
                              "ChosenDemographicModel=22\nRandomDraws=specified\n"},
                      RunCase{"TwoLayersFast", "two_layers",
                              "ChosenDemographicModel=22\nRandomDraws=fast\n"}),
    [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

}  // namespace
