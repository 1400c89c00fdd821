// The history's foresight (what it is expected to take, set before the first
// generation) against what real runs of the examples take: close enough that
// the history is held to it without spilling, and not so generous that the
// prediction of --check says little. Models 1 and 3 over Europe at 0.25
// degree (where the front crosses the continent within the run), and the two
// layers of the example.

#include <gtest/gtest.h>

#include <string>

#include "demography_world_fixture.h"
#include "history/history_outlook.h"

namespace {

struct ForesightCase {
    const char* name;
    const char* example;
    const char* lines;
};

class HistoryForesightTest : public ::testing::TestWithParam<ForesightCase> {};

TEST_P(HistoryForesightTest, ExpectsWhatTheRunTakesWithinAQuarter) {
    const ForesightCase& c = GetParam();
    demography_test::ExampleWorld example(c.example,
                                          std::string("NumGeneticSimulations=0\n") + c.lines);
    World& world = *example.world;
    ASSERT_EQ(example.build(), 1) << example.capture.log();
    ASSERT_EQ(world.SimulateWorldBatch(1, false), 1) << example.capture.log();
    const StateDB& history = *world.history;
    const HistoryOutlook& outlook = history.outlook();
    ASSERT_TRUE(outlook.known());
    const uint64_t expected = history_outlook::expectedRowBytes(
        outlook, static_cast<uint64_t>(history.numberOfEntries()), history.layers(),
        history.endTime());
    const double taken = static_cast<double>(history.bytesInUse());
    EXPECT_EQ(history.bytesOnDisk(), 0u) << "the history outgrew its foresight";
    EXPECT_LT(taken, 1.25 * static_cast<double>(expected))
        << "taken " << taken << ", expected " << expected;
    EXPECT_GT(taken, 0.75 * static_cast<double>(expected))
        << "taken " << taken << ", expected " << expected;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, HistoryForesightTest,
    ::testing::Values(
        ForesightCase{"Model1", "europe_15min",
                      "ChosenDemographicModel=1\nEndTime=700\nRandomDraws=fast\n"},
        ForesightCase{"Model3", "europe_15min",
                      "ChosenDemographicModel=3\nEndTime=700\nRandomDraws=fast\n"},
        ForesightCase{"TwoLayers", "two_layers", "ChosenDemographicModel=22\nRandomDraws=fast\n"}),
    [](const ::testing::TestParamInfo<ForesightCase>& param) { return std::string(param.param.name); });

}  // namespace
