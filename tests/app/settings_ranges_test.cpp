/*
 * Checks the program's value ranges for settings keys against the user guide's "Valid values"
 * column and against the known-key list. It then checks valueProblem's verdict on sample values
 * and the six-column listing that writeKeyRanges writes. The guide is parsed row by row, and each
 * row's key is paired with the valid-values column found in the latest table header.
 */
#include "app/settings_ranges.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/known_settings_keys.h"

namespace {

// Only spaces are trimmed, and a cell of spaces becomes empty.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> cellsOf(const std::string& row) {
    std::vector<std::string> cells;
    // The row must start with '|', which is dropped. getline yields no field after the final pipe,
    // so "| a | b |" gives {"a", "b"}.
    std::stringstream in(row.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(trimmed(cell));
    return cells;
}

// Key -> the "Valid values" cell of its row, for every row of the settings
// tables of the user guide; also the keys of tables that lack the column.
struct GuideValues {
    std::map<std::string, std::string> cells;
    std::set<std::string> withoutColumn;
};

GuideValues guideValues() {
    std::ifstream guide(std::string(VASTRID2_SOURCE_DIR) + "/docs/user-guide.md");
    GuideValues values;
    bool inSettings = false;
    int column = -1;
    const std::regex backticked("`([A-Za-z0-9_]+)`");
    for (std::string line; std::getline(guide, line);) {
        if (line.rfind("## ", 0) == 0) inSettings = line == "## The settings file";
        if (!inSettings) continue;
        // Each "| Key |" header row resets the column, so a table without "Valid values" sends its
        // keys to withoutColumn instead of reusing the previous table's column.
        if (line.rfind("| Key |", 0) == 0) {
            const std::vector<std::string> header = cellsOf(line);
            column = -1;
            for (size_t i = 0; i < header.size(); ++i) {
                if (header[i] == "Valid values") column = static_cast<int>(i);
            }
            continue;
        }
        if (line.rfind("| `", 0) != 0) continue;
        const std::vector<std::string> cells = cellsOf(line);
        // Every backticked key in the first cell gets the same valid-values text.
        for (std::sregex_iterator it(cells[0].begin(), cells[0].end(), backticked), end; it != end;
             ++it) {
            if (column < 0 || column >= static_cast<int>(cells.size())) {
                values.withoutColumn.insert((*it)[1]);
            } else {
                values.cells[(*it)[1]] = cells[static_cast<size_t>(column)];
            }
        }
    }
    return values;
}

TEST(SettingsRanges, TheGuideShowsTheValidValuesOfEveryKeyAsTheProgramChecksThem) {
    const GuideValues guide = guideValues();
    // gtest builds the streamed message only on failure, so begin() is dereferenced only when the
    // set is not empty.
    EXPECT_TRUE(guide.withoutColumn.empty()) << *guide.withoutColumn.begin();
    // Both directions are checked: each ranged key needs a row whose text equals validValuesText,
    // and each row needs a range.
    for (const SettingsKeyRange& range : settingsKeyRanges()) {
        const auto cell = guide.cells.find(range.key);
        if (cell == guide.cells.end()) {
            ADD_FAILURE() << range.key << " has no row in the guide's settings tables";
            continue;
        }
        EXPECT_EQ(cell->second, validValuesText(range)) << range.key;
    }
    for (const auto& cell : guide.cells) {
        EXPECT_NE(settingsKeyRange(cell.first), nullptr) << cell.first << " has no range";
    }
}

TEST(SettingsRanges, EveryKnownKeyHasItsRangeAndNoOther) {
    std::set<std::string> known(knownSettingsKeys().begin(), knownSettingsKeys().end());
    std::set<std::string> ranged;
    for (const SettingsKeyRange& range : settingsKeyRanges()) {
        // A key listed twice in the ranges fails here. The set comparison below would not catch
        // it.
        EXPECT_TRUE(ranged.insert(range.key).second) << range.key << " twice";
    }
    EXPECT_EQ(known, ranged);
}

struct ValueCase {
    const char* key;
    const char* value;
    const char* problem;  // empty: valid
    // A true value makes a one-population setting. The same ChosenDemographicModel 9 is refused
    // with it and accepted without it.
    bool oneLayer;
};

TEST(SettingsRanges, ValuesOutsideTheirRangeOrKindAreRefusedAndMeaningfulOnesKept) {
    // The run length is an EndTime of 400 times a GenerationTime of 25, which is 10000 years. So a
    // CoastAdaptationDuration of 10000 passes and 10001 is refused.
    const long long runYears = 400 * 25;
    const ValueCase cases[] = {
        // Shares and probabilities.
        {"MigrationRate", "1.5", "is out of range", true},
        {"MigrationRate", "-0.1", "is out of range", true},
        {"MigrationRate", "1", "", true},
        {"MigrationRate", "0", "", true},
        {"MigrRate_P2_to_P1", "1.01", "is out of range", true},
        // A negative growth rate has no meaning in the logistic growth; 0 keeps N as it is.
        {"GrowthRate", "-0.1", "is out of range", true},
        {"GrowthRate", "0", "", true},
        {"GrowthRate", "12.5", "", true},
        // Text that would be read as 0, or in part.
        {"GrowthRate", "0,3", "is not a number", true},
        {"GrowthRate", "3e-1", "", true},
        {"GrowthRate", ".5", "", true},
        {"GrowthRate", "0x1p-2", "is not a number", true},
        {"GrowthRate", "0.3abc", "is not a number", true},
        {"GrowthRate", "nan", "is not a finite number", true},
        {"MigrationRate", "-inf", "is not a finite number", true},
        {"GrowthRate", "1e999", "is not a finite number", true},
        {"EndTime", "1.5", "is not a whole number", true},
        {"EndTime", "abc", "is not a whole number", true},
        {"EndTime", "12abc", "is not a whole number", true},
        {"EndTime", "4294967297", "is beyond the whole numbers", true},
        {"EndTime", "0", "is out of range", true},
        {"EndTime", "+400", "", true},
        // Windows line ends leave a carriage return that numbers have always ignored.
        {"EndTime", "400\r", "", true},
        {"GenerationTime", "-25", "is out of range", true},
        {"TauValue", "-5", "is out of range", true},
        {"MaxNumGenerations", "0", "is out of range", true},
        {"Threads", "0", "is out of range", true},
        {"Threads", "257", "is out of range", true},
        {"Threads", "256", "", true},
        {"FrictionChoice", "3", "is out of range", true},
        {"NexusFile", "2", "is out of range", true},
        {"WriteProjectFiles", "0", "", true},
        {"CoastCarCapChangeFactor", "-1", "is out of range", true},
        {"CoastCarCapChangeFactor", "0", "", true},
        // Times within the run (EndTime x GenerationTime years).
        {"CoastAdaptationDuration", "10000", "", true},
        {"CoastAdaptationDuration", "10001", "the run lasts EndTime × GenerationTime = 10000",
         true},
        {"DynamicVegetationChangeTime", "-100", "is out of range", true},
        // Values the program gives a meaning.
        {"DoublePopulationMode", "2", "", true},
        {"NumGeneticSimulations", "-2", "", true},
        {"AncestralSize", "-1", "", true},
        {"GenotypicData", "3", "", true},
        {"AllowSourcePopulationOverflow", "0.5", "", true},
        {"ChosenDemographicModel", "9", "is not a model of one population", true},
        {"ChosenDemographicModel", "21", "is a two-population model", true},
        {"ChosenDemographicModel", "3", "", true},
        {"ChosenDemographicModel", "9", "", false},
        // Seeds: whole numbers of 64 bits.
        {"RandomSeed", "18446744073709551615", "", true},
        {"RandomSeed", "18446744073709551616", "is out of range", true},
        {"RandomSeed", "-9223372036854775808", "", true},
        {"RandomSeed", "-9223372036854775809", "is out of range", true},
        {"RandomSeed", "12.5", "is not a whole number", true},
        {"RandomDraws", "quick", "is not a method", true},
        {"PresVegetationFile", "1.5", "", true},
        {"RealBPTime", "abc", "", true},
    };
    for (const ValueCase& c : cases) {
        const SettingsKeyRange* range = settingsKeyRange(c.key);
        ASSERT_NE(range, nullptr) << c.key;
        const std::string problem = valueProblem(*range, c.value, runYears, c.oneLayer);
        // Valid cases must get no message at all. Refused ones need only contain the expected
        // phrase.
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "") << c.key << "=" << c.value;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos)
                << c.key << "=" << c.value << ": " << problem;
        }
    }
}

TEST(SettingsRanges, KeyRangesListEveryKeyAndDerivedParameterInSixColumns) {
    std::ostringstream out;
    writeKeyRanges(out);
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "key\tkind\tmin\tmax\tmin_inclusive\tmax_inclusive");
    std::map<std::string, std::string> byKey;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        // getline yields no field after a trailing tab, so one is added for an empty last column.
        // Empty fields in the middle are kept.
        if (line.back() == '\t') fields.push_back("");
        ASSERT_EQ(fields.size(), 6u) << line;
        const std::set<std::string> kinds = {"integer", "real", "text", "file"};
        EXPECT_EQ(kinds.count(fields[1]), 1u) << line;
        // An inclusive flag is 1 only beside a bound.
        EXPECT_TRUE(fields[4] == "0" || (fields[4] == "1" && !fields[2].empty())) << line;
        EXPECT_TRUE(fields[5] == "0" || (fields[5] == "1" && !fields[3].empty())) << line;
        byKey[fields[0]] = line;
    }
    // The map merges repeated keys, so a key written twice would make this count come up short.
    EXPECT_EQ(byKey.size(), settingsKeyRanges().size() + derivedParameterRanges().size());
    EXPECT_EQ(byKey["MigrationRate"], "MigrationRate\treal\t0\t1\t1\t1");
    // No maximum gives an empty max and an inclusive flag of 0, while the minimum of 0 is
    // inclusive.
    EXPECT_EQ(byKey["GrowthRate"], "GrowthRate\treal\t0\t\t1\t0");
    EXPECT_EQ(byKey["EndTime"], "EndTime\tinteger\t1\t2147483646\t1\t1");
    EXPECT_EQ(byKey["PopDensityFile"], "PopDensityFile\tfile\t\t\t0\t0");
    EXPECT_EQ(byKey["Veg2KFile.scale"], "Veg2KFile.scale\treal\t0\t\t1\t0");
    EXPECT_EQ(byKey["source.*.size"], "source.*.size\tinteger\t1\t\t1\t0");
}

}  // namespace
