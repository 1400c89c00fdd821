/*
 * Writes a settings file into a scratch directory, reads it through TSettings, and checks which
 * RandomDraws and RandomSeed values randomDrawMethodOf and fastSeedOfSetting accept and what they
 * return. Refused values are checked by the start of the thrown message and by the file and line
 * that the message names.
 */
#include "app/random_draw_setting.h"

#include <gtest/gtest.h>

#include <string>

#include "app/settings.h"
#include "foundations/exception.h"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

TSettings readSettings(const ScratchDir& dir, const std::string& text) {
    TSettings settings;
    const std::string path = dir.write("settings.txt", "DoublePopulationMode=0\n" + text);
    settings.fileName = path.c_str();
    settings.readParameters(path.c_str(), 0, nullptr, 0);
    return settings;
}

// Returns the TException's message, or an empty string when the call does not throw. seed picks
// which of the two functions is called.
std::string refusal(TSettings& settings, bool seed) {
    try {
        if (seed) {
            fastSeedOfSetting(settings);
        } else {
            randomDrawMethodOf(settings);
        }
    } catch (const TException& e) {
        return e.message().c_str();
    }
    return std::string();
}

TEST(RandomDrawSettingTest, MethodIsSpecifiedUnlessFastAndAnythingElseIsRefused) {
    const struct {
        const char* lines;
        RandomDrawMethod method;
        const char* refused;  // the start of the message, or empty
        const char* line;     // the line named (the last one that gives the key)
    } kCases[] = {
        {"", RandomDrawMethod::Specified, "", ""},
        {"RandomDraws=specified\n", RandomDrawMethod::Specified, "", ""},
        {"RandomDraws=fast\n", RandomDrawMethod::Fast, "", ""},
        {"RandomDraws = fast # faster\n", RandomDrawMethod::Fast, "", ""},
        {"RandomDraws=Fast\n", RandomDrawMethod::Specified,
         "RandomDraws=Fast in the settings file", "(line 2)"},
        {"RandomDraws=fast\nRandomDraws=xoshiro\n", RandomDrawMethod::Specified,
         "RandomDraws=xoshiro in the settings file", "(line 3)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.lines);
        ScratchDir dir;
        TSettings settings = readSettings(dir, c.lines);
        const std::string message = refusal(settings, false);
        if (*c.refused == '\0') {
            EXPECT_EQ(message, "");
            EXPECT_EQ(randomDrawMethodOf(settings), c.method);
        } else {
            // The message must start with the key=value text and contain the file path followed by
            // "' " and the line position.
            EXPECT_EQ(message.rfind(c.refused, 0), 0u) << message;
            EXPECT_NE(message.find(dir.file("settings.txt") + "' " + c.line), std::string::npos)
                << message;
        }
    }
}

// The fast seed is RandomSeed's integer, a negative one modulo 2^64: every
// value a fast run logs (0 to 2^64 - 1) is taken back as itself.
TEST(RandomDrawSettingTest, FastSeedIsTheIntegerOfRandomSeedModuloTwoToTheSixtyFour) {
    const struct {
        const char* value;
        uint64_t seed;
        bool refused;
    } kCases[] = {
        {"0", 0, false},
        {"7", 7, false},
        {"+7", 7, false},
        {"-1", UINT64_MAX, false},
        {"18446744073709551615", UINT64_MAX, false},
        {"-9223372036854775808", uint64_t{1} << 63, false},
        {"9223372036854775808", uint64_t{1} << 63, false},
        {"18446744073709551616", 0, true},
        {"-9223372036854775809", 0, true},
        {"12.5", 0, true},
        {"1e6", 0, true},
        {"seven", 0, true},
        {"-", 0, true},
        {"7 8", 0, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        ScratchDir dir;
        TSettings settings = readSettings(dir, std::string("RandomSeed=") + c.value + "\n");
        const std::string message = refusal(settings, true);
        if (c.refused) {
            EXPECT_EQ(message.rfind(std::string("RandomSeed=") + c.value + " in the settings file",
                                    0),
                      0u)
                << message;
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(fastSeedOfSetting(settings), c.seed);
        }
    }
}

}  // namespace
