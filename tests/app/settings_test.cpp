/*
 * Checks how TSettings reads a key=value parameter file and answers queries about it. readSettings
 * writes the text into a scratch directory and passes that path to readParameters; the tests then
 * query parameterExists, getParameter, the typed getters and operator[]. Every file begins with
 * DoublePopulationMode=0, because a read without that key throws, as a test below shows. Reading
 * also sets the globals NbDemePerCell and UsingBairdLattice, so a test that changes them puts the
 * single-layer value back.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundations/exception.h"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

// The three trailing readParameters arguments are 0, nullptr and 0 in every test here; the
// settings are returned by value.
TSettings readSettings(const ScratchDir& dir, const std::string& text) {
    TSettings settings;
    settings.readParameters(dir.write("settings.txt", text).c_str(), 0, nullptr, 0);
    return settings;
}

// One single-line parsing case: name labels the generated test, fileText follows the mode line,
// and value is compared only when present is true.
struct LineCase {
    const char* name;
    const char* fileText;
    const char* key;
    bool present;
    const char* value;
};

class SettingsLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(SettingsLineTest, StoresWhatTheLineSays) {
    const LineCase& c = GetParam();
    ScratchDir dir;
    TSettings settings = readSettings(dir, std::string("DoublePopulationMode=0\n") + c.fileText);
    EXPECT_EQ(settings.parameterExists(c.key), c.present);
    if (c.present) {
        // Queried with required set to true only when the key is expected, since a required lookup
        // of a missing key is the throwing case tested below.
        EXPECT_STREQ(settings.getParameter(c.key, true).c_str(), c.value);
    }
}

// Together the cases fix the line rules: blanks around key and value are trimmed, a '#' ends the
// line wherever it stands, only the first '=' splits, a line without '=' is a key that is its own
// value, an empty key or value stores nothing, keys are case-sensitive, the last line for a key
// wins, and a trailing carriage return stays in the value.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsLineTest,
    ::testing::Values(
        LineCase{"BlanksAndComment", "GrowthRate \t= \t0.5  # per generation\n", "GrowthRate", true, "0.5"},
        LineCase{"SecondEqualsStaysInValue", "Expr=a=b\n", "Expr", true, "a=b"},
        LineCase{"NoEqualsKeyIsValue", "  lonely word \n", "lonely word", true, "lonely word"},
        LineCase{"EmptyKeyIgnored", "=0.5\n", "", false, ""},
        LineCase{"EmptyValueIgnored", "EndTime=   \n", "EndTime", false, ""},
        LineCase{"CommentOnly", "# EndTime=5\n", "EndTime", false, ""},
        LineCase{"HashInsideValueEndsIt", "File=a#b.txt\n", "File", true, "a"},
        LineCase{"LastLineWins", "EndTime=5\nEndTime=7\n", "EndTime", true, "7"},
        LineCase{"CaseSensitiveKeys", "endtime=5\n", "EndTime", false, ""},
        LineCase{"NoFinalNewline", "EndTime=9", "EndTime", true, "9"},
        LineCase{"WindowsLineEndKeepsCarriageReturn", "File=a.asc\r\n", "File", true, "a.asc\r"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SettingsTest, TypedQueriesConvertAndDefault) {
    ScratchDir dir;
    // The first three lines end in CRLF, so EndTime and Rate hold a trailing carriage return that
    // conversion has to stop at.
    TSettings settings = readSettings(dir, "DoublePopulationMode=0\r\nEndTime=12\r\nRate=0.25\r\nWord=abc\n");
    EXPECT_EQ(settings.getIntParameter("EndTime", true), 12);  // a trailing CR still converts
    EXPECT_DOUBLE_EQ(settings.getdoubleParameter("Rate", true), 0.25);
    EXPECT_EQ(settings.getIntParameter("Word", true), -1);  // no digits
    // With required false a missing key gives 0, 0.0 or an empty string instead of throwing.
    EXPECT_EQ(settings.getIntParameter("Missing", false), 0);
    EXPECT_DOUBLE_EQ(settings.getdoubleParameter("Missing", false), 0.0);
    EXPECT_TRUE(settings.getParameter("Missing", false).empty());
}

TEST(SettingsTest, MissingRequiredKeyNamesIt) {
    ScratchDir dir;
    TSettings settings = readSettings(dir, "DoublePopulationMode=0\n");
    try {
        settings.getIntParameter("EndTime", true);
        FAIL() << "expected an exception";
    } catch (const TException& e) {
        EXPECT_STREQ(e.message().c_str(), "The parameter 'EndTime' is not defined in the inputfile!");
        // A missing required key is fatal, and the message quotes the key.
        EXPECT_EQ(e.severity(), EXCEPTION_FATAL);
    }
}

// Mode 1 gives two demes per cell and mode 2 gives one; AllowBairdEfficientLattice sets
// UsingBairdLattice, and any LGMVegetationFile value sets lgmVegetation to 1.
TEST(SettingsTest, ReadDerivesLayerCountBairdAndGlacialFlag) {
    struct Case {
        const char* text;
        int layers;
        bool baird;
        int lgm;
    };
    const Case cases[] = {
        {"DoublePopulationMode=1\n", 2, false, 0},
        {"DoublePopulationMode=2\n", 1, false, 0},
        {"DoublePopulationMode=0\nAllowBairdEfficientLattice=1\n", 1, true, 0},
        {"DoublePopulationMode=0\nAllowBairdEfficientLattice=0\n", 1, false, 0},
        {"DoublePopulationMode=0\nLGMVegetationFile=lgm.asc\n", 1, false, 1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        TSettings settings = readSettings(dir, c.text);
        EXPECT_EQ(NbDemePerCell, c.layers) << c.text;
        EXPECT_EQ(UsingBairdLattice, c.baird) << c.text;
        EXPECT_EQ(settings.lgmVegetation, c.lgm) << c.text;
    }
    // NbDemePerCell is process-wide, so the single-layer value is restored for the tests that run
    // after this one.
    NbDemePerCell = 1;
}

TEST(SettingsTest, ReadFailsWithoutDoublePopulationModeOrFile) {
    ScratchDir dir;
    // The file exists but has no DoublePopulationMode line.
    EXPECT_THROW(readSettings(dir, "EndTime=3\n"), TException);
    TSettings settings;
    try {
        // dir.file only builds the path and writes nothing, so the open fails, and the message
        // quotes the full path.
        settings.readParameters(dir.file("absent.txt").c_str(), 0, nullptr, 0);
        FAIL() << "expected an exception";
    } catch (const TException& e) {
        EXPECT_EQ(std::string(e.message().c_str()),
                  "Inputfile '" + dir.file("absent.txt") + "' could not be opened!");
    }
}

TEST(SettingsTest, DirectWritesAreSeenByLaterQueries) {
    ScratchDir dir;
    TSettings settings = readSettings(dir, "DoublePopulationMode=0\nRealBPTime=5\n");
    // operator[] replaces a value that was read, and adds a key that was not; the typed getters
    // see both.
    settings["RealBPTime"] = "-300";
    settings["NewKey"] = "7";
    EXPECT_EQ(settings.getIntParameter("RealBPTime", true), -300);
    EXPECT_EQ(settings.getIntParameter("NewKey", true), 7);
}

}  // namespace

namespace {

// The lines that give a key, with their numbers in the file and without their
// comments: what the log and the unknown-key warnings quote.
TEST(SettingsTest, RecordsTheLinesThatGiveAKey) {
    ScratchDir dir;
    // Seven physical lines, numbered from 1: the comment line, the blank line and the empty-valued
    // EndTime= are not recorded, which leaves four.
    TSettings settings = readSettings(dir,
                                      "# a comment line\n"
                                      "DoublePopulationMode=0\n"
                                      "\n"
                                      "  EndTime = 12  # generations\n"
                                      "EndTime=\n"
                                      "lonely\n"
                                      "EndTime=14");
    const std::vector<TSettingsLine>& lines = settings.linesRead();
    ASSERT_EQ(lines.size(), 4u);
    const struct {
        int number;
        const char* text;
        const char* key;
    } expected[] = {{2, "DoublePopulationMode=0", "DoublePopulationMode"},
                    {4, "EndTime = 12  ", "EndTime"},
                    {6, "lonely", "lonely"},
                    {7, "EndTime=14", "EndTime"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].number, expected[i].number) << i;
        EXPECT_STREQ(lines[i].text.c_str(), expected[i].text) << i;
        EXPECT_STREQ(lines[i].key.c_str(), expected[i].key) << i;
    }
    // A second read replaces the lines.
    settings.readParameters(dir.write("other.txt", "DoublePopulationMode=1\n").c_str(), 0, nullptr,
                            0);
    ASSERT_EQ(settings.linesRead().size(), 1u);
    // The line numbers restart at 1 for the new file.
    EXPECT_EQ(settings.linesRead()[0].number, 1);
}

}  // namespace

namespace {

// After a file named in the settings could not be opened: where a relative
// name was looked for.
TEST(SettingsTest, WorkingDirectoryNoteOnlyForRelativeNames) {
    // The note quotes the current working directory, so the expected text is built from it at run
    // time.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(std::string(workingDirectoryNote(my_string("maps/veg.asc")).c_str()),
              "  (a relative file name is taken from the working directory '" + cwd + "')");
    // An absolute path and an empty name both give an empty note.
    EXPECT_STREQ(workingDirectoryNote(my_string("/data/veg.asc")).c_str(), "");
    EXPECT_STREQ(workingDirectoryNote(my_string("")).c_str(), "");
}

}  // namespace
