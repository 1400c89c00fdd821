/*
 * Checks that every settings key named in the user guide is known, and tests the closest-key
 * suggestion and the edit distance it relies on. keysOfTheGuide reads the guide's markdown from
 * the source tree and collects the backticked names in the first cell of each table row under "##
 * The settings file".
 */
#include "app/known_settings_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// Every key named in the first column of the settings tables of the user guide
// (the section "The settings file", up to the next section of its level).
std::set<std::string> keysOfTheGuide() {
    // If the guide cannot be opened, the set comes back empty, and the sample-key checks then fail
    // rather than passing silently.
    std::ifstream guide(std::string(VASTRID2_SOURCE_DIR) + "/docs/user-guide.md");
    std::set<std::string> keys;
    bool inSettings = false;
    const std::regex backticked("`([A-Za-z0-9_]+)`");
    for (std::string line; std::getline(guide, line);) {
        // Only a "## " heading switches the section. A "### " subheading does not match, because
        // its third character is '#', so tables in subsections stay inside.
        if (line.rfind("## ", 0) == 0) inSettings = line == "## The settings file";
        if (!inSettings || line.rfind("| `", 0) != 0) continue;
        // The text between the first two pipes is taken, and every backticked name in it counts,
        // so a cell listing two keys yields both.
        const std::string firstCell = line.substr(1, line.find('|', 1) - 1);
        for (std::sregex_iterator it(firstCell.begin(), firstCell.end(), backticked), end;
             it != end; ++it) {
            keys.insert((*it)[1]);
        }
    }
    return keys;
}

TEST(KnownSettingsKeys, EveryKeyOfTheGuidesTablesIsKnown) {
    const std::set<std::string> keys = keysOfTheGuide();
    // The tables are found: a few keys of each table.
    for (const char* sample : {"PresVegetationFile", "VostokFile", "EndTime", "ArrivalMapFile",
                               "SampleFile", "RandomSeed", "NumIndeLoci", "NumLinkedLoci"}) {
        // These prove that the tables were parsed at all, so the loop below is not vacuous.
        EXPECT_EQ(keys.count(sample), 1u) << sample;
    }
    for (const std::string& key : keys) EXPECT_TRUE(isKnownSettingsKey(key)) << key;
}

TEST(KnownSettingsKeys, KeysTheProgramWritesAndTheSummaryFileAreKnown) {
    for (const char* key :
         {"RealBPTime", "NumIndeLoci", "NumLinkedLoci", "SummaryStatisticsFile"}) {
        EXPECT_TRUE(isKnownSettingsKey(key)) << key;
    }
    // Case matters: keys are case-sensitive.
    EXPECT_FALSE(isKnownSettingsKey("endtime"));
    EXPECT_FALSE(isKnownSettingsKey(""));
}

TEST(KnownSettingsKeys, ClosestKeyIsTheFewestEditsAway) {
    const struct {
        const char* typed;
        const char* closest;
    } cases[] = {
        {"ArrivalMapFlie", "ArrivalMapFile"},
        {"EndTim", "EndTime"},
        {"endtime", "EndTime"},
        {"Veg2kFile", "Veg2KFile"},
        {"GrowthRate_p2", "GrowthRate_P2"},
        {"RandomSeeds", "RandomSeed"},
        {"mmapfile", "mMapFile"},
    };
    // Each typo is one or two edits from its key. "endtime" is two substitutions from "EndTime",
    // because case counts.
    for (const auto& c : cases) EXPECT_EQ(closestKnownSettingsKey(c.typed), c.closest) << c.typed;
}

TEST(KnownSettingsKeys, EditDistanceCountsInsertionsDeletionsAndSubstitutions) {
    const struct {
        const char* a;
        const char* b;
        size_t distance;
    } cases[] = {{"", "", 0},         {"", "abc", 3},
                 {"abc", "", 3},      {"kitten", "sitting", 3},
                 {"flie", "file", 2}, {"EndTime", "EndTime", 0},
                 {"ab", "ba", 2}};
    // Both argument orders must agree. "ab"/"ba" is 2, so a swap counts as two substitutions
    // rather than one edit.
    for (const auto& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

}  // namespace
