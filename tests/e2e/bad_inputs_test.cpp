// Bad input files run through the built program, one table row per kind of
// fault and file (docs/bad-inputs.md lists the same rows): the exit status, the
// message on the console and in the log, and never a sanitizer report. A fault
// the program reads through (Windows line ends, no final newline, a long
// comment) must give the very outputs of the untouched input.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::ScratchDir;

using Mutation = std::function<void(const ScratchDir&)>;

// The small valid inputs that the cases mutate, and the settings file of each.
struct Fixture {
    // Joined by runMutated to VASTRID2_FIXTURES plus "/e2e/" to find the folder to copy, and also
    // the key under which untouchedRun caches the run of the unchanged input, so two fixtures
    // naming one folder would share one cached outcome.
    const char* folder;  // under tests/fixtures/e2e
    // Relative to the copied folder: runMutated passes this name as the program's one argument,
    // and setting() appends its key=value lines to this very file, so the messages cite the
    // appended line's number in it.
    const char* settings;
};
const Fixture kTiny{"tiny_model1", "settings.txt"};   // one layer, no genetics
const Fixture kGenetic{"genetic/input", "run1.txt"};  // with samples and .par
// The climate and sea-level cases, and the altitude and glacial-map cases, mutate climate.txt,
// sea_level.txt, altitude.asc and veg_lgm.asc of this folder.
const Fixture kLgm{"lgm", "settings.txt"};            // climate, sea level, altitude

// One row of a parameterized suite, copied by value into ::testing::Values. Each Mutation closure
// therefore has to own what it uses, which is why every factory below captures with [=].
struct BadInputCase {
    // Becomes the test's name through caseName and its printed form through PrintTo. Names may
    // repeat across suites (each suite has its own prefix) but must differ within one suite.
    const char* name;
    // A copy of one of kTiny, kGenetic or kLgm. It picks the folder copied and the settings file
    // run.
    Fixture fixture;
    // May be empty: runMutated calls it only when it is set, and untouchedRun passes nullptr to
    // get the unchanged input's outputs.
    Mutation mutate;
    // The program's expected exit status. The cases use 0 for inputs read through or only warned
    // about, 1 for inputs refused, and 2 for the history that cannot fit in memory.
    int exitStatus;
    // Expected on the console and in the log; empty: the outputs of the untouched input.
    std::string message;
};

// ---------------------------------------------------------------------------
// Mutations

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first occurrence of from is replaced. A missing text throws, and gtest reports that
    // as a failure of the case. Without the throw, a fixture that no longer holds the text would
    // run unchanged and pass every read-through case.
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
    // text is a by-value copy, so replace edits only the copy that is returned; the caller's
    // string is left as it was.
    return text.replace(at, from.size(), to);
}

// The file is read when the mutation runs, inside the scratch copy, not when the case table is
// built. So two edits of one file chained by both() apply in turn: HugeGrid changes ncols and then
// nrows in the already edited text.
Mutation edit(const std::string& file, const std::string& from, const std::string& to) {
    return [=](const ScratchDir& dir) { dir.write(file, replaced(dir.read(file), from, to)); };
}
Mutation write(const std::string& file, const std::string& text) {
    return [=](const ScratchDir& dir) { dir.write(file, text); };
}
// Read-then-write, so the file's existing content is kept and the text goes after its last byte.
// setting() relies on this to put a key after the file's own line for it.
Mutation append(const std::string& file, const std::string& text) {
    return [=](const ScratchDir& dir) { dir.write(file, dir.read(file) + text); };
}
// std::filesystem::remove returns false without throwing when the path is already absent. The case
// then runs with that file missing, which the Missing rows expect to be reported.
Mutation remove(const std::string& file) {
    return [=](const ScratchDir& dir) { fs::remove(dir.file(file)); };
}
// Every '\n' becomes "\r\n", the last one included: "a\nb\n" becomes "a\r\nb\r\n". Those rows with
// an empty message demand the very outputs of the untouched input.
Mutation windowsLineEnds(const std::string& file) {
    return [=](const ScratchDir& dir) {
        std::string text;
        for (char c : dir.read(file)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        dir.write(file, text);
    };
}
// Drops every trailing newline, not just one: "x\n\n" becomes "x", and an empty file stays empty.
Mutation noFinalNewline(const std::string& file) {
    return [=](const ScratchDir& dir) {
        std::string text = dir.read(file);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        dir.write(file, text);
    };
}
// The first n lines only.
Mutation truncated(const std::string& file, size_t n) {
    // Keeps at most n lines, each ended by '\n' again. A larger n keeps the whole file. On
    // veg.asc, n = 6 leaves only the six header lines (0 of 20 values). n = 8 adds two rows of
    // five values, hence "ends after 10 of 20 values, at row 2, column 0".
    return [=](const ScratchDir& dir) {
        std::string text;
        const std::vector<std::string> lines = test_support::splitLines(dir.read(file));
        for (size_t i = 0; i < n && i < lines.size(); ++i) text += lines[i] + "\n";
        dir.write(file, text);
    };
}
// The value of a key of the settings file (the last line for a key counts).
Mutation setting(const Fixture& fixture, const std::string& key, const std::string& value) {
    // The key's line is appended at the end, so it overrides an earlier line of the same key. Two
    // settings chained by both() land on consecutive lines: 18 then 19 for kTiny.
    return append(fixture.settings, key + "=" + value + "\n");
}
// A square vegetation map of side x side land cells of class 1.
Mutation landSquare(const std::string& file, int side) {
    // The header puts the lower-left corner at 0,0 with cell size 1 and NODATA_value -9999, so
    // every cell counts as land. With side = 100, HistoryTooLargeForMemory gets 10000 land cells
    // of class 1.
    std::string text = "ncols " + std::to_string(side) + "\nnrows " + std::to_string(side) +
                       "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    for (int r = 0; r < side; ++r) {
        // A space follows each value but the last of a row, and a newline follows the last. side =
        // 2 gives the rows "1 1\n1 1\n".
        for (int c = 0; c < side; ++c) text += c + 1 < side ? "1 " : "1\n";
    }
    // The map text is built once, when the case table is built. write() captures that finished
    // text, so nothing is recomputed when the case runs.
    return write(file, text);
}
// Runs first and then second on the same folder. Nesting chains three or more steps, as
// CentreKeywords does. The order matters when both steps touch one file, since the second reads
// what the first wrote.
Mutation both(Mutation first, Mutation second) {
    return [=](const ScratchDir& dir) {
        first(dir);
        second(dir);
    };
}

// Twice the 10000-character line the messages name. It is used to make lines in a settings file,
// grid header, table or arrival list that are over that length.
const std::string kLong(20000, 'x');

// ---------------------------------------------------------------------------
// Running a case

std::set<std::string> filesUnder(const std::string& root) {
    // Relative paths of the regular files at any depth, for example "GeneticsOutput/..." in a
    // subfolder. Folders themselves are not listed, so a new empty folder never counts as an
    // output.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

// What one run of a case leaves behind, kept so the test can check both the messages and the
// outputs.
struct Outcome {
    // The console text and exit status that test_support::runProgram returned for the run.
    RunResult run;
    // The whole vastrid2.log of the run. An expected message is searched for in it and on the
    // console.
    std::string log;
    // Keyed by relative path. The test compares the whole map, so an extra file, a missing file or
    // one changed byte all differ from the untouched run.
    std::map<std::string, std::string> outputs;  // files the run made, but the log
};

// Each call gets a fresh ScratchDir, so no case sees another's files. Its steps are: copy the
// fixture recursively, apply the mutation, note the inputs, run the program, then collect what is
// new.
Outcome runMutated(const Fixture& fixture, const Mutation& mutate) {
    ScratchDir dir;
    fs::copy(std::string(VASTRID2_FIXTURES) + "/e2e/" + fixture.folder, dir.path(),
             fs::copy_options::recursive);
    // Empty only for the untouched run that untouchedRun builds.
    if (mutate) mutate(dir);
    // Taken after the mutation, so files the mutation made, such as veg2.asc or m.asc, count as
    // inputs and stay out of outputs. A file that was already there and that the program rewrites
    // is also left out.
    const std::set<std::string> inputs = filesUnder(dir.path());
    Outcome outcome;
    // Runs the built program on the scratch folder, with the fixture's settings file name as the
    // one argument.
    outcome.run = test_support::runProgram(dir.path(), {fixture.settings});
    // The log is kept apart from outputs and only searched for the expected message.
    outcome.log = dir.read("vastrid2.log");
    for (const std::string& file : filesUnder(dir.path())) {
        // A file counts as an output only when it was not there before the run and is not the log.
        // This keeps the comparison with the untouched run to the program's results alone.
        if (inputs.count(file) == 0 && file != "vastrid2.log") {
            outcome.outputs[file] = dir.read(file);
        }
    }
    return outcome;
}

// The function-local static map keeps one unchanged run per fixture folder for the whole test
// process. The many read-through cases of one fixture then run the unchanged input only once. The
// reference returned stays valid because std::map never moves its nodes.
const Outcome& untouchedRun(const Fixture& fixture) {
    static std::map<std::string, Outcome> runs;
    auto it = runs.find(fixture.folder);
    // emplace happens only when the folder is absent. An outcome is cached even when that run
    // failed, and the caller checks its exit status each time it uses it.
    if (it == runs.end()) it = runs.emplace(fixture.folder, runMutated(fixture, nullptr)).first;
    return it->second;
}

// A plain substring search. An empty part would always match, but the test reaches this with
// c.message only when it is not empty.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// gtest finds this by argument-dependent lookup in the same namespace as BadInputCase. Failure
// reports then show the case's name instead of a dump of the struct's bytes, including its
// std::function.
void PrintTo(const BadInputCase& c, std::ostream* out) {
    *out << c.name;
}

// Has no members of its own. Each INSTANTIATE_TEST_SUITE_P below adds its rows under its own
// prefix, so a case is named like SettingsFile/BadInputTest.ReportsOrReadsThrough/Missing.
class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

// One mutated input per case. Its steps are: no sanitizer report on the console, the expected exit
// status, then either outputs equal to the untouched input's or the message both on the console
// and in the log.
TEST_P(BadInputTest, ReportsOrReadsThrough) {
    const BadInputCase& c = GetParam();
    const Outcome outcome = runMutated(c.fixture, c.mutate);
    const std::string& console = outcome.run.console;
    // These are the report prefixes of AddressSanitizer, LeakSanitizer and
    // UndefinedBehaviorSanitizer. In a build without sanitizers they never appear, and the check
    // passes.
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
        EXPECT_FALSE(contains(console, report)) << console;
    }
    // Checked for every case, message or not, so a warning case such as OutOfWorld must still end
    // with 0 and a refused input with 1.
    EXPECT_EQ(outcome.run.exitStatus, c.exitStatus) << console;
    // An empty message marks an input the program must read through, such as Windows line ends, no
    // final newline or a long line. Its results are compared with the unmutated fixture's, not
    // checked against fixed text.
    if (c.message.empty()) {
        const Outcome& untouched = untouchedRun(c.fixture);
        // ASSERT stops the case here: if the unchanged fixture itself fails, comparing outputs
        // against it would say nothing.
        ASSERT_EQ(untouched.run.exitStatus, 0) << untouched.run.console;
        // Equality of the two maps needs the same file names with byte-identical contents. A
        // read-through fault that changes a single value in any output fails here.
        EXPECT_EQ(outcome.outputs, untouched.outputs);
    } else {
        // Both places must hold the whole expected text, newlines included. For example, the
        // carriage-return cases require kCarriageReturnNote right after the line naming the file.
        EXPECT_TRUE(contains(console, c.message)) << console;
        EXPECT_TRUE(contains(outcome.log, c.message)) << outcome.log;
    }
}

// gtest uses the returned text as the last part of each case's name. It must therefore be unique
// within a suite and made of letters, digits and underscores, which holds for every name below.
std::string caseName(const ::testing::TestParamInfo<BadInputCase>& info) {
    return info.param.name;
}

// The shared end of the carriage-return messages. "\\r" in the source makes the expected text hold
// one backslash, as in sed -i 's/\r$//'.
const char* const kCarriageReturnNote =
    "  (the name ends with a carriage return: the settings file has Windows line ends; convert "
    "it with dos2unix or sed -i 's/\\r$//')";

// ---------------------------------------------------------------------------
// The settings file

INSTANTIATE_TEST_SUITE_P(
    SettingsFile, BadInputTest,
    ::testing::Values(
        BadInputCase{"Missing", kTiny, remove("settings.txt"), 1,
                     "Unable to open setting file. Check its name and retry."},
        BadInputCase{"Empty", kTiny, write("settings.txt", ""), 1,
                     "The parameter 'DoublePopulationMode' is not defined in the inputfile!"},
        BadInputCase{"Truncated", kTiny, truncated("settings.txt", 7), 1,
                     "The parameter 'GenerationTime' is not defined in the inputfile!"},
        BadInputCase{"IntegerWithoutDigits", kTiny, setting(kTiny, "EndTime", "abc"), 1,
                     "ERROR: EndTime=abc in the settings file 'settings.txt' (line 18) is not a "
                     "whole number; EndTime takes 1 to 2147483646.\n"},
        BadInputCase{"IntegerWithAFraction", kTiny, setting(kTiny, "EndTime", "20.5"), 1,
                     "ERROR: EndTime=20.5 in the settings file 'settings.txt' (line 18) is not a "
                     "whole number"},
        BadInputCase{"IntegerBeyond32Bits", kTiny, setting(kTiny, "TauValue", "4294967306"), 1,
                     "ERROR: TauValue=4294967306 in the settings file 'settings.txt' (line 18) is "
                     "beyond the whole numbers the program holds"},
        BadInputCase{"RealWithAComma", kTiny, setting(kTiny, "GrowthRate", "0,5"), 1,
                     "ERROR: GrowthRate=0,5 in the settings file 'settings.txt' (line 18) is not "
                     "a number; GrowthRate takes 0 or more."},
        BadInputCase{"SwitchWithAWord", kTiny, setting(kTiny, "AllowBairdEfficientLattice", "yes"),
                     1,
                     "ERROR: AllowBairdEfficientLattice=yes in the settings file 'settings.txt' "
                     "(line 18) is not a whole number; AllowBairdEfficientLattice takes 0 or 1."},
        BadInputCase{"NegativeEndTime", kTiny, setting(kTiny, "EndTime", "-5"), 1,
                     "ERROR: EndTime=-5 in the settings file 'settings.txt' (line 18) is out of "
                     "range; EndTime takes 1 to 2147483646."},
        BadInputCase{"MigrationRateAboveOne", kTiny, setting(kTiny, "MigrationRate", "1.5"), 1,
                     "ERROR: MigrationRate=1.5 in the settings file 'settings.txt' (line 18) is "
                     "out of range; MigrationRate takes 0 to 1."},
        BadInputCase{"GrowthRateNegative", kTiny, setting(kTiny, "GrowthRate", "-0.1"), 1,
                     "ERROR: GrowthRate=-0.1 in the settings file 'settings.txt' (line 18) is out "
                     "of range; GrowthRate takes 0 or more."},
        BadInputCase{"CoastAdaptationBeyondTheRun", kTiny,
                     setting(kTiny, "CoastAdaptationDuration", "501"), 1,
                     "ERROR: CoastAdaptationDuration=501 in the settings file 'settings.txt' "
                     "(line 18) is out of range: the run lasts EndTime × GenerationTime = 500 "
                     "years; CoastAdaptationDuration takes 0 to EndTime × GenerationTime."},
        BadInputCase{"TwoValuesOutOfRange", kTiny,
                     both(setting(kTiny, "MigrationRate", "2"), setting(kTiny, "NexusFile", "2")),
                     1,
                     "(line 19) is out of range; NexusFile takes 0 or 1.\n\nFATAL ERROR: The "
                     "settings file 'settings.txt' holds 2 values that cannot make a run: see the "
                     "messages above. Nothing was simulated."},
        BadInputCase{
            "HistoryTooLargeForMemory", kTiny,
            // 10000 land cells: 11.4 TiB of block headers alone.
            both(landSquare("veg.asc", 100), both(setting(kTiny, "GenerationTime", "1"),
                                                  setting(kTiny, "EndTime", "2000000000"))),
            2, "The demographic history needs at least 1164"},  // 11648.53 GiB on 64 bits
        BadInputCase{"HistoryMemoryLimitNotANumber", kTiny,
                     setting(kTiny, "HistoryMemoryLimit", "6GB"), 1,
                     "HistoryMemoryLimit=6GB in the settings file 'settings.txt' (line "},
        BadInputCase{"HistoryMemoryLimitZero", kTiny, setting(kTiny, "HistoryMemoryLimit", "0"), 1,
                     "HistoryMemoryLimit=0 in the settings file 'settings.txt' (line "},
        BadInputCase{"HistoryFolderMissing", kTiny,
                     setting(kTiny, "HistoryFolder", "no_such_folder"), 1,
                     "HistoryFolder=no_such_folder in the settings file 'settings.txt' (line "},
        BadInputCase{"YearsOverflow", kTiny, setting(kTiny, "GenerationTime", "1000000000"), 1,
                     "GenerationTime = 1000000000 and EndTime = 20 in the settings file "
                     "'settings.txt' make a run of 20000000000 years"},
        BadInputCase{"NaNRate", kTiny, setting(kTiny, "GrowthRate", "nan"), 1,
                     "ERROR: GrowthRate=nan in the settings file 'settings.txt' (line 18) is not "
                     "a finite number; GrowthRate takes 0 or more."},
        BadInputCase{"InfiniteRate", kTiny, setting(kTiny, "MigrationRate", "-inf"), 1,
                     "ERROR: MigrationRate=-inf in the settings file 'settings.txt' (line 18) is "
                     "not a finite number"},
        BadInputCase{"NaNFactor", kTiny,
                     both(setting(kTiny, "HydroFile", "veg.asc"),
                          setting(kTiny, "RiverCarCapChangeFactor", "nan")),
                     1,
                     "ERROR: RiverCarCapChangeFactor=nan in the settings file 'settings.txt' (line "
                     "19) is not a finite number; RiverCarCapChangeFactor takes 0 or more."},
        BadInputCase{"UnknownModel", kTiny, setting(kTiny, "ChosenDemographicModel", "9"), 1,
                     "ERROR: ChosenDemographicModel=9 in the settings file 'settings.txt' (line "
                     "18) is not a model of one population (DoublePopulationMode is not 1): "
                     "choose model 1, 2 or 3, or set DoublePopulationMode=1 for the models of two "
                     "populations.\n"},
        BadInputCase{"GenerationTimeZero", kTiny, setting(kTiny, "GenerationTime", "0"), 1,
                     "ERROR: GenerationTime=0 in the settings file 'settings.txt' (line 18) is "
                     "out of range; GenerationTime takes 1 or more."},
        BadInputCase{"GenerationTimeNegative", kTiny, setting(kTiny, "GenerationTime", "-25"), 1,
                     "ERROR: GenerationTime=-25 in the settings file 'settings.txt' (line 18) is "
                     "out of range; GenerationTime takes 1 or more."},
        BadInputCase{"EndTimeZero", kTiny, setting(kTiny, "EndTime", "0"), 1,
                     "ERROR: EndTime=0 in the settings file 'settings.txt' (line 18) is out of "
                     "range; EndTime takes 1 to 2147483646."},
        BadInputCase{"MapsNameOneFile", kTiny,
                     both(setting(kTiny, "ArrivalMapFile", "map.asc"),
                          setting(kTiny, "FinalDensityMapFile", "map.asc")),
                     1,
                     "ERROR: ArrivalMapFile and FinalDensityMapFile both name the file 'map.asc' "
                     "in the settings file 'settings.txt': give each map a file of its own"},
        BadInputCase{"MapNamedLikeAProjectionFile", kTiny,
                     both(setting(kTiny, "ArrivalMapFile", "map.asc"),
                          setting(kTiny, "FinalDensityMapFile", "map.prj")),
                     1,
                     "ERROR: the expansion map file 'map.prj' (FinalDensityMapFile) has the name "
                     "of the projection file of 'map.asc': give the maps the extension .asc"},
        BadInputCase{"NumGeneticSimulationsNegative", kGenetic,
                     setting(kGenetic, "NumGeneticSimulations", "-2"), 0,
                     "ERROR: at least one historical or sampled cell does not correspond to the "
                     "observed situation!\n  (NumGeneticSimulations = -2 in the settings file "
                     "'run1.txt' is negative: no genetic simulation was run; give the number of "
                     "genetic simulations, 1 or more, or 0 for none)"},
        BadInputCase{"TauValueNegativeWithTwoSources", kGenetic,
                     both(write("population.txt",
                                "2\nStart 20 3.5 0.5 0 0 0 0 0 0\nOther 20 0.5 0.5 0 0 0 0 0 0\n"),
                          setting(kGenetic, "TauValue", "-10")),
                     1,
                     "ERROR: TauValue=-10 in the settings file 'run1.txt' (line 30) is out of "
                     "range; TauValue takes 0 or more."},
        BadInputCase{"MaxNumGenerationsTooSmallForSome", kGenetic,
                     setting(kGenetic, "MaxNumGenerations", "25"), 0,
                     "WARNING: 2 of 4 genealogies (2 chromosomes x 2 simulations) could not be "
                     "completed within MaxNumGenerations=25 generations"},
        BadInputCase{"MaxNumGenerationsTooSmallForAll", kGenetic,
                     setting(kGenetic, "MaxNumGenerations", "10"), 1,
                     "ERROR: none of the 4 genealogies (2 chromosomes x 2 simulations) could be "
                     "completed within MaxNumGenerations=10 generations: the genetic outputs hold "
                     "no data. Raise MaxNumGenerations in 'run1.txt', e.g. to 230"},
        BadInputCase{"WindowsLineEnds", kTiny, windowsLineEnds("settings.txt"), 1,
                     kCarriageReturnNote},
        BadInputCase{"CarriageReturnInPopulationFileName", kTiny,
                     setting(kTiny, "PopDensityFile", "population.txt\r"), 1,
                     std::string("the population file 'population.txt\r' cannot be opened\n") +
                         kCarriageReturnNote},
        BadInputCase{"CarriageReturnInListFileName", kTiny,
                     setting(kTiny, "Veg2FFile", "veg2f_list.txt\r"), 1,
                     std::string("named by Veg2FFile\n") + kCarriageReturnNote},
        BadInputCase{"CarriageReturnInArrivalFileName", kTiny,
                     setting(kTiny, "ArrivalCellFile", "arrival.col\r"), 1,
                     std::string("(ArrivalCellFile) cannot be opened\n") + kCarriageReturnNote},
        BadInputCase{"CarriageReturnInSampleFileName", kGenetic,
                     setting(kGenetic, "SampleFile", "samples/pop.sam\r"), 1,
                     std::string("the file cannot be opened)\n") + kCarriageReturnNote},
        BadInputCase{"CarriageReturnInClimateFileName", kLgm,
                     setting(kLgm, "VostokFile", "climate.txt\r"), 1,
                     std::string("(VostokFile) cannot be opened\n") + kCarriageReturnNote},
        BadInputCase{"NoFinalNewline", kTiny, noFinalNewline("settings.txt"), 0, ""},
        BadInputCase{"LineOver10000Characters", kTiny, append("settings.txt", "# " + kLong + "\n"),
                     0, ""}),
    caseName);

// ---------------------------------------------------------------------------
// Grid files

INSTANTIATE_TEST_SUITE_P(
    GridFiles, BadInputTest,
    ::testing::Values(
        BadInputCase{"Missing", kTiny, remove("veg.asc"), 1,
                     "unable to open the present vegetation file 'veg.asc'"},
        BadInputCase{"Empty", kTiny, write("veg.asc", ""), 1,
                     "the header of the grid file 'veg.asc' cannot be read"},
        BadInputCase{"HeaderOnly", kTiny, truncated("veg.asc", 6), 1,
                     "the grid file 'veg.asc' ends after 0 of 20 values, at row 0, column 0"},
        BadInputCase{"TruncatedData", kTiny, truncated("veg.asc", 8), 1,
                     "the grid file 'veg.asc' ends after 10 of 20 values, at row 2, column 0"},
        BadInputCase{"TextInHeader", kTiny, edit("veg.asc", "ncols 5", "ncols five"), 1,
                     "where the value of line 1 (ncols) is due"},
        BadInputCase{"TextInData", kTiny, edit("veg.asc", "1 1 2 -9999 1", "1 x 2 -9999 1"), 1,
                     "holds 'x' where an integer is due, at row 0, column 1"},
        BadInputCase{"RealInIntegerMap", kTiny, edit("veg.asc", "1 1 2 -9999 1", "1 1.5 2 -9999 1"),
                     1, "holds '1.5' where an integer is due, at row 0, column 1"},
        BadInputCase{"ValueOutOfRange", kTiny,
                     edit("veg.asc", "1 1 2 -9999 1", "1 99999999999 2 -9999 1"), 1,
                     "holds a number out of range where an integer is due, at row 0, column 1"},
        BadInputCase{"NegativeColumns", kTiny, edit("veg.asc", "ncols 5", "ncols -5"), 1,
                     "ncols must be at least 1, found -5"},
        BadInputCase{"HugeGrid", kTiny,
                     both(edit("veg.asc", "ncols 5", "ncols 2000000000"),
                          edit("veg.asc", "nrows 4", "nrows 2000000000")),
                     1, "more than the 2147483647 cells a world can hold"},
        BadInputCase{"CellsBeyondMemory", kTiny,
                     both(edit("veg.asc", "ncols 5", "ncols 2000000000"),
                          edit("veg.asc", "nrows 4", "nrows 1")),
                     1, "(PresVegetationFile) has 1 rows and 2000000000 columns"},
        BadInputCase{"ZeroCellSize", kTiny, edit("veg.asc", "cellsize 1", "cellsize 0"), 1,
                     "cellsize must be a positive number, found 0"},
        BadInputCase{"NaNCellSize", kTiny, edit("veg.asc", "cellsize 1", "cellsize nan"), 1,
                     "where the value of line 5 (cellsize) is due"},
        BadInputCase{"ClassAboveTables", kTiny,
                     edit("veg.asc", "1 1 2 -9999 1", "1 10001 2 -9999 1"), 1,
                     "The vegetation class 10001 of the land cell at row 0, column 1"},
        BadInputCase{"NegativeClass", kTiny, edit("veg.asc", "1 1 2 -9999 1", "1 -3 2 -9999 1"), 1,
                     "The vegetation class -3 of the land cell at row 0, column 1"},
        BadInputCase{"NaNAltitude", kLgm, edit("altitude.asc", "10 10 10", "nan 10 10"), 1,
                     "the grid file 'altitude.asc' holds 'nan' where a number is due, at row 0, "
                     "column 0"},
        BadInputCase{"AltitudeMissing", kLgm, remove("altitude.asc"), 1,
                     "Cannot read the altitude topo file"},
        BadInputCase{"AltitudeHeaderMismatch", kLgm,
                     edit("altitude.asc", "xllcorner 0", "xllcorner 0.0001"), 1,
                     "      ERROR: the lower left x coordinate is not equal among all input maps}\n"
                     "  in file 'altitude.asc'"},
        BadInputCase{"GlacialMapMissing", kLgm, remove("veg_lgm.asc"), 1,
                     "ImportExportUtils::readLGMVegetation() : Cannot read the LGMveg file"},
        BadInputCase{"GlacialMapRowsMismatch", kLgm, edit("veg_lgm.asc", "nrows 1", "nrows 2"), 1,
                     "      ERROR: the number of rows is not equal among all input maps}"},
        BadInputCase{"RiverMapMissing", kTiny, setting(kTiny, "HydroFile", "rivers.asc"), 1,
                     "ImportExportUtils::readHydro() : Cannot read the Hydro file"},
        BadInputCase{"RiverMapCellSizeMismatch", kTiny,
                     both(setting(kTiny, "HydroFile", "veg2.asc"),
                          [](const ScratchDir& dir) {
                              // Made when the case runs, after the setting step has appended
                              // HydroFile=veg2.asc. It copies the fixture's veg.asc with cellsize
                              // 2, so the river map differs from the other maps only in cell size.
                              dir.write("veg2.asc",
                                        replaced(dir.read("veg.asc"), "cellsize 1", "cellsize 2"));
                          }),
                     1, "      ERROR: the cell size is not equal among all input maps}"},
        BadInputCase{"MigrationMapHeaderTruncated", kTiny,
                     both(setting(kTiny, "mMapFile", "m.asc"), write("m.asc", "ncols 5\n")), 1,
                     "Cannot read the m_MapFile grid header"},
        BadInputCase{"WindowsLineEnds", kTiny, windowsLineEnds("veg.asc"), 0, ""},
        BadInputCase{"NoFinalNewline", kTiny, noFinalNewline("veg.asc"), 0, ""},
        BadInputCase{"HeaderLineOver10000Characters", kTiny,
                     edit("veg.asc", "ncols 5", "ncols 5 " + kLong), 0, ""},
        BadInputCase{"NoDataWrittenAsReal", kTiny,
                     edit("veg.asc", "NODATA_value -9999", "NODATA_value -9999.0"), 0, ""},
        // The centre of the lower left cell: the same world, so a source half a
        // cell from the west edge still stands in the first column.
        BadInputCase{"CentreKeywords", kTiny,
                     both(both(edit("veg.asc", "xllcorner 0", "xllcenter 0.5"),
                               edit("veg.asc", "yllcorner 0", "yllcenter 0.5")),
                          edit("population.txt", "Start 20 3.5 0.5", "Start 20 3.5 0.2")),
                     0, ""},
        BadInputCase{"EqualDxAndDy", kTiny, edit("veg.asc", "cellsize 1", "dx 1\ndy 1"), 0, ""},
        BadInputCase{"NonSquareCells", kTiny, edit("veg.asc", "cellsize 1", "dx 1\ndy 0.5"), 1,
                     "ERROR: the header of the grid file 'veg.asc' is refused: its cells are not "
                     "square (dx = 1, dy = 0.5); cells must be square"}),
    caseName);

// ---------------------------------------------------------------------------
// Conversion tables and their lists

INSTANTIATE_TEST_SUITE_P(
    ConversionTables, BadInputTest,
    ::testing::Values(
        BadInputCase{
            "ListMissing", kTiny, remove("veg2k_list.txt"), 1,
            "Unable to open the dynamic conversion table Veg2K file. Check its name in the "
            "settings file and retry."},
        BadInputCase{"ListEmpty", kTiny, write("veg2k_list.txt", ""), 1,
                     "named by Veg2KFile does not start with its number of entries"},
        BadInputCase{"ListCountNegative", kTiny, write("veg2k_list.txt", "-1\n0 veg2k.txt\n"), 1,
                     "announces -1 entries; a list holds 0 to 200"},
        BadInputCase{"ListCountTooLarge", kTiny, write("veg2k_list.txt", "201\n0 veg2k.txt\n"), 1,
                     "announces 201 entries; a list holds 0 to 200"},
        BadInputCase{"ListTruncated", kTiny, write("veg2k_list.txt", "3\n0 veg2k.txt\n"), 1,
                     "ends before entry 2 of 3"},
        BadInputCase{"ListGenerationNotANumber", kTiny,
                     write("veg2k_list.txt", "2\n0 veg2k.txt\nten veg2k.txt\n"), 1,
                     "holds no generation number at entry 2 of 2 (line 3)"},
        BadInputCase{"ListGenerationsNotIncreasing", kTiny,
                     write("veg2f_list.txt", "3\n0 veg2f.txt\n10 veg2f.txt\n10 veg2f.txt\n"), 1,
                     "Error: the generations in the corresponding table for F are not in an "
                     "increasing order!"},
        BadInputCase{"ListNamesMissingTable", kTiny, write("veg2k_list.txt", "1\n0 absent.txt\n"),
                     1,
                     "ImportExportUtils::readConversionTable_for_K() : Cannot read the "
                     "conversion Table for K\n  in file 'absent.txt'"},
        BadInputCase{"MigrationListMissing", kTiny, setting(kTiny, "Veg2mFile", "m_list.txt"), 1,
                     "Unable to open the dynamic conversion table Veg2m file."},
        BadInputCase{"FrictionTableMissing", kTiny, remove("veg2f.txt"), 1,
                     "ImportExportUtils::readConversionTable_for_F() : Cannot read one of the "
                     "conversion Tables"},
        BadInputCase{"CarryingCapacityClassAbove10000", kTiny, append("veg2k.txt", "10001 5 x\n"),
                     1,
                     "one of the vegetation ID is greater than 10000\n  in file 'veg2k.txt', "
                     "line 3, vegetation ID 10001"},
        BadInputCase{"CarryingCapacityClassNegative", kTiny, append("veg2k.txt", "-1 5 x\n"), 1,
                     "one of the vegetation ID is below 0"},
        BadInputCase{"FrictionClassAbove10000IsSkipped", kTiny,
                     append("veg2f.txt", "10001 0.5 x\n"), 0,
                     "WARNING: one of the vegetation ID is greater than 10000"},
        BadInputCase{"FrictionClassNegative", kTiny, append("veg2f.txt", "-1 0.5 x\n"), 1,
                     "Problems with adding F values in vector"},
        BadInputCase{"ListCountZero", kTiny, write("veg2k_list.txt", "0\n"), 1,
                     "ERROR: the list file 'veg2k_list.txt' named by Veg2KFile has a count of 0, "
                     "so it names no table"},
        BadInputCase{"FrictionLinesWithoutNames", kTiny, write("veg2f.txt", "1 0.4\n2 0.7\n"), 0,
                     "WARNING: the friction table 'veg2f.txt' ends at line 1, before the end of "
                     "the file: the line '1 0.4' has nothing after its friction value"},
        BadInputCase{"FrictionClassesLeftWithoutValue", kTiny, write("veg2f.txt", "1 0.4\n2 0.7\n"),
                     0,
                     "WARNING: the friction table 'veg2f.txt' (Veg2FFile, layer 0) gives no value "
                     "to the vegetation classes 1 (10 land cells), 2 (6 land cells) of the map "
                     "'veg.asc' (PresVegetationFile): those cells keep F = -1."},
        BadInputCase{"CarryingCapacityClassLeftWithoutValue", kTiny,
                     write("veg2k.txt", "1 200 open\n"), 0,
                     "gives no value to the vegetation class 2 (6 land cells) of the map 'veg.asc' "
                     "(PresVegetationFile): those cells keep K = -1."},
        BadInputCase{"CarryingCapacityBeyondTheRiverFactor", kTiny,
                     both(write("veg2k.txt", "1 2000000000 open\n2 60 scrub\n"),
                          both(setting(kTiny, "HydroFile", "veg.asc"),
                               setting(kTiny, "RiverCarCapChangeFactor", "2"))),
                     1,
                     "The carrying capacity 2000000000 of the vegetation class 1 in the table "
                     "'veg2k.txt' (Veg2KFile), multiplied by RiverCarCapChangeFactor = 2"},
        BadInputCase{"ListWindowsLineEnds", kTiny, windowsLineEnds("veg2k_list.txt"), 0, ""},
        BadInputCase{"TablesWindowsLineEnds", kTiny,
                     both(windowsLineEnds("veg2k.txt"), windowsLineEnds("veg2f.txt")), 0, ""},
        BadInputCase{"TablesNoFinalNewline", kTiny,
                     both(noFinalNewline("veg2k.txt"), noFinalNewline("veg2f.txt")), 0, ""},
        BadInputCase{"TableLineOver10000Characters", kTiny,
                     edit("veg2k.txt", "200 open", "200 open " + kLong), 0, ""}),
    caseName);

// ---------------------------------------------------------------------------
// The population-source file

// The fixture's source on land, as the first of two records.
const std::string kStart = "2\nStart 20 3.5 0.5 0 0 0 0 0 0\n";

// The record fields are read by position after the name: size first, then latitude (y), longitude
// (x), and later the layer and the expansion time. Rows, as the messages show, count from the
// north in a world of x 0 to 5 and y 0 to 4 with cell size 1. Sea at (3.5, 3.5) falls in row
// floor(4 − 3.5) = 0, column floor(3.5) = 3. Far at y 9.5 falls in row floor(4 − 9.5) = −6. An
// expansion time of 20 equals EndTime and is refused.
INSTANTIATE_TEST_SUITE_P(
    PopulationFile, BadInputTest,
    ::testing::Values(
        BadInputCase{"Missing", kTiny, remove("population.txt"), 1,
                     "****ERROR: the population file 'population.txt' cannot be opened"},
        BadInputCase{"Empty", kTiny, write("population.txt", ""), 1,
                     "does not begin with the number of population sources (the file ends)"},
        BadInputCase{"CountNotANumber", kTiny, write("population.txt", "one\n"), 1,
                     "does not begin with the number of population sources ('one' was found)"},
        BadInputCase{"CountNegative", kTiny,
                     write("population.txt", "-2\nStart 20 3.5 0.5 0 0 0 0 0 0\n"), 1,
                     "gives a negative number of population sources"},
        BadInputCase{"CountHuge", kTiny,
                     write("population.txt", "2000000000\nStart 20 3.5 0.5 0 0 0 0 0 0\n"), 1,
                     "record 2 of 2000000000 cannot be read: the name of the source is due but "
                     "the file ends"},
        BadInputCase{"Truncated", kTiny, write("population.txt", "1\nStart 20 3.5 0.5 0 0\n"), 1,
                     "secondResize is due, an integer, but the file ends"},
        BadInputCase{"SizeNotANumber", kTiny,
                     write("population.txt", "1\nStart twenty 3.5 0.5 0 0 0 0 0 0\n"), 1,
                     "initialSize is due, an integer, but 'twenty' was found"},
        BadInputCase{"SizeBeyond32Bits", kTiny,
                     write("population.txt", "1\nStart 99999999999 3.5 0.5 0 0 0 0 0 0\n"), 1,
                     "initialSize is due, an integer, but '99999999999' was found"},
        BadInputCase{"SizeZero", kTiny, write("population.txt", "1\nStart 0 3.5 0.5 0 0 0 0 0 0\n"),
                     1,
                     "****ERROR: Population Start has an initial size of 0 individuals or less!"},
        BadInputCase{"NaNLatitude", kTiny,
                     write("population.txt", "1\nStart 20 nan 0.5 0 0 0 0 0 0\n"), 1,
                     "latitude is due, a real number, but 'nan' was found"},
        BadInputCase{"LayerTooLarge", kTiny,
                     write("population.txt", "1\nStart 20 3.5 0.5 0 0 0 0 1 0\n"), 1,
                     "****ERROR: Population Start has a wrong deme number!"},
        BadInputCase{"LayerNegative", kTiny,
                     write("population.txt", "1\nStart 20 3.5 0.5 0 0 0 0 -1 0\n"), 1,
                     "record 1 of 1: layer = -1, the layers of this run are 0 to 0"},
        BadInputCase{"ExpansionTimeAtEnd", kTiny,
                     write("population.txt", "1\nStart 20 3.5 0.5 0 0 0 0 0 20\n"), 1,
                     "has an expansion time outside the range of the number of generations "
                     "simulated!"},
        BadInputCase{
            "NameOver99Characters", kTiny,
            write("population.txt", "1\n" + std::string(120, 'N') + " 20 3.5 0.5 0 0 0 0 0 0\n"), 1,
            "the name of the source has 120 characters, more than the 99 allowed"},
        // A source off land is said before the first generation, its launch
        // still fails as before, and the run goes on with the others.
        BadInputCase{"OutOfWorld", kTiny,
                     write("population.txt", kStart + "Far 20 9.5 0.5 0 0 0 0 0 0\n"), 0,
                     "[the population 'Far' is out of World coordinates!]"},
        BadInputCase{"OnWater", kTiny,
                     write("population.txt", kStart + "Sea 20 3.5 3.5 0 0 0 0 0 0\n"), 0,
                     "[the population 'Sea' is on water!]"},
        BadInputCase{"OutOfWorldSaidBeforeTheRun", kTiny,
                     write("population.txt", kStart + "Far 20 9.5 0.5 0 0 0 0 0 0\n"), 0,
                     "WARNING: the population source 'Far' (record 2, line 3 of the population "
                     "file 'population.txt') at latitude (y) 9.5, longitude (x) 0.5 lies outside "
                     "the world (x 0 to 5, y 0 to 4): it would fall in row -6, column 0 of a grid "
                     "of 4 rows and 5 columns; it will not be launched."},
        BadInputCase{"OnWaterSaidBeforeTheRun", kTiny,
                     write("population.txt", kStart + "Sea 20 3.5 3.5 0 0 0 0 0 0\n"), 0,
                     "WARNING: the population source 'Sea' (record 2, line 3 of the population "
                     "file 'population.txt') at latitude (y) 3.5, longitude (x) 3.5 falls in row "
                     "0, column 3, which is not land; it will not be launched."},
        BadInputCase{"SourcesNotLaunchedListedAtTheEnd", kTiny,
                     write("population.txt",
                           "3\nStart 20 3.5 0.5 0 0 0 0 0 0\nSea 20 3.5 3.5 0 0 0 "
                           "0 0 0\nFar 20 9.5 0.5 0 0 0 0 0 0\n"),
                     0,
                     "WARNING: 2 of the 3 population sources of the population file "
                     "'population.txt' were not launched:\n  'Sea' (record 2, line 3): row 0, "
                     "column 3 is not land\n  'Far' (record 3, line 4): outside the world"},
        // No source can start: the run would simulate an empty world.
        BadInputCase{"NoSourceOnLand", kTiny,
                     write("population.txt", "1\nStart 20 9.5 0.5 0 0 0 0 0 0\n"), 1,
                     "ERROR: no population source that starts the run (expansion time 0) stands "
                     "on a land cell of the world, so the simulation would run on an empty world"},
        BadInputCase{"LatitudeAndLongitudeSwapped", kTiny,
                     write("population.txt", "1\nStart 20 4.5 0.5 0 0 0 0 0 0\n"), 1,
                     "With latitude and longitude swapped it would stand on the land cell at row "
                     "3, column 4: the file gives the latitude (y) first, then the longitude (x)."},
        // The north-west corner of the world is the source's cell (row 0, column 0).
        BadInputCase{"OnTheUpperLeftCorner", kTiny,
                     write("population.txt", "1\nStart 20 4 0 0 0 0 0 0 0\n"), 0, ""},
        BadInputCase{"WindowsLineEnds", kTiny, windowsLineEnds("population.txt"), 0, ""},
        BadInputCase{"NoFinalNewline", kTiny, noFinalNewline("population.txt"), 0, ""}),
    caseName);

// ---------------------------------------------------------------------------
// The arrival-cell list

INSTANTIATE_TEST_SUITE_P(
    ArrivalCells, BadInputTest,
    ::testing::Values(
        // Found before the first generation: the run stops there.
        BadInputCase{"Missing", kTiny, remove("arrival.col"), 1,
                     "ERROR: the arrival-cell file 'arrival.col' (ArrivalCellFile) cannot be "
                     "opened\n  (a relative file name is taken from the working directory '"},
        BadInputCase{"Empty", kTiny, write("arrival.col", ""), 1,
                     "ERROR: the number of arrival cells cannot be read: ''"},
        BadInputCase{"CountNotANumber", kTiny, write("arrival.col", "x\n"), 1,
                     "ERROR: the number of arrival cells cannot be read: 'x'"},
        BadInputCase{"Truncated", kTiny, write("arrival.col", "3\nSource 0 3.5 0.5 0\n"), 1,
                     "ERROR: the arrival-cell file ends after 1 of the 3 cells its first line "
                     "announces"},
        BadInputCase{"LayerNotANumber", kTiny, write("arrival.col", "1\nSource zero 3.5 0.5 0\n"),
                     1, "found 'Source zero 3.5 0.5 0'\n  line 2 of the arrival-cell file"},
        BadInputCase{"NaNLatitude", kTiny, write("arrival.col", "1\nSource 0 nan 0.5 0\n"), 1,
                     "an arrival cell must be given as: name layer latitude longitude value"},
        BadInputCase{"LayerTooLarge", kTiny, write("arrival.col", "1\nSource 1 3.5 0.5 0\n"), 1,
                     "[the no of deme # Source does not exist!]"},
        BadInputCase{"LayerNegative", kTiny, write("arrival.col", "1\nSource -1 3.5 0.5 0\n"), 1,
                     "layer -1, latitude (y) 3.5, longitude (x) 0.5; the layers of this run are 0 "
                     "to 0"},
        BadInputCase{"OnWater", kTiny, write("arrival.col", "1\nSea 0 3.5 3.5 0\n"), 1,
                     "[the cell named Sea' falls on a uninstanciated cell!]"},
        BadInputCase{"OutOfWorld", kTiny, write("arrival.col", "1\nFar 0 9.5 0.5 0\n"), 0,
                     "[the cell 'Far' is out of World coordinates!]"},
        BadInputCase{"LineOver10000Characters", kTiny,
                     write("arrival.col", "1\n" + kLong + " 0 3.5 0.5 0\n"), 1,
                     "an arrival cell must be given as"},
        BadInputCase{"WindowsLineEnds", kTiny, windowsLineEnds("arrival.col"), 0, ""},
        BadInputCase{"NoFinalNewline", kTiny, noFinalNewline("arrival.col"), 0, ""}),
    caseName);

// Points on every edge and corner of the world belong to the cells along it.
TEST(BadInputEdgesTest, ArrivalCellsOnEveryEdgeOfTheWorld) {
    // Eight points on the corners and edges of the 5 by 4 world. A point on the top edge (y 4) or
    // the right edge (x 5) must fall in row 0 or column 4, not one step beyond the grid. UpperLeft
    // (4, 0), West (3.5, 0) and North (4, 0.5) all fall in row 0, column 0, the source's cell, and
    // so get the arrival time 0.
    const Outcome outcome = runMutated(
        kTiny,
        write("arrival.col",
              "8\nLowerLeft 0 0 0 0\nUpperRight 0 4 5 0\nUpperLeft 0 4 0 0\nLowerRight 0 0 5 "
              "0\nWest 0 3.5 0 0\nEast 0 3.5 5 0\nNorth 0 4 0.5 0\nSouth 0 0 4.5 0\n"));
    // Exit status 0 shows that none of the eight points was refused as outside the world.
    EXPECT_EQ(outcome.run.exitStatus, 0) << outcome.run.console;
    // Rows from the north; the source is at row 0, column 0 (see tiny_model1's arrival.col).
    EXPECT_EQ(outcome.outputs.at("arrival_output.txt"),
              "TIMES OF ARRIVAL\nLowerLeft : -1\nUpperRight : 15\nUpperLeft : 0\nLowerRight : 16\n"
              "West : 0\nEast : 15\nNorth : 0\nSouth : 16\n");
}

// ---------------------------------------------------------------------------
// The sample file

const std::string kSam = "samples/pop.sam";

// Sample lines are read as name, size, layer, latitude (y), longitude (x): LayerTooLarge turns the
// third field into 1. The OutOfWorld and OnWater rows keep a valid Corner sample second, so the
// run still ends with 0 and only warns about the first.
INSTANTIATE_TEST_SUITE_P(
    SampleFile, BadInputTest,
    ::testing::Values(
        BadInputCase{"Missing", kGenetic, remove(kSam), 1,
                     "(in sample file 'samples/pop.sam': the file cannot be opened)"},
        BadInputCase{"Empty", kGenetic, write(kSam, ""), 1,
                     "line 1: the first line must give the number of samples (\"\")"},
        BadInputCase{"CountNegative", kGenetic, write(kSam, "-1\n"), 1,
                     "the first line must give the number of samples (\"-1\")"},
        BadInputCase{"CountHuge", kGenetic, write(kSam, "2000000000\nCorner 4 0 3.5 0.5\n"), 1,
                     "the file ends after 1 of its 2000000000 samples"},
        BadInputCase{"Truncated", kGenetic, truncated(kSam, 2), 1,
                     "the file ends after 1 of its 3 samples"},
        BadInputCase{"SizeNotANumber", kGenetic, write(kSam, "1\nCorner four 0 3.5 0.5\n"), 1,
                     "line 2: a sample line needs a name"},
        BadInputCase{"SizeNegative", kGenetic, write(kSam, "1\nCorner -4 0 3.5 0.5\n"), 1,
                     "(\"Corner -4 0 3.5 0.5\")"},
        BadInputCase{"SizeHuge", kGenetic, write(kSam, "1\nCorner 2000000000 0 3.5 0.5\n"), 1,
                     "is smaller than the sample size (2000000000)!]"},
        BadInputCase{"OddSizeInGenotypicMode", kGenetic, setting(kGenetic, "GenotypicData", "1"), 1,
                     " ERROR: When simulating genotypic data, each (haploid) sample size\n"
                     " must be an even number. Please correct your sample file (*.sam)."},
        BadInputCase{"LayerTooLarge", kGenetic, write(kSam, "1\nCorner 4 1 3.5 0.5\n"), 1,
                     "ERROR:[the no of deme # Corner does not exist!]"},
        BadInputCase{"LayerNegative", kGenetic, write(kSam, "1\nCorner 4 -1 3.5 0.5\n"), 1,
                     "line 2: layer -1; this sample and the ones after it are not used"},
        BadInputCase{"OutOfWorld", kGenetic,
                     write(kSam, "2\nFar 4 0 9.5 0.5\nCorner 4 0 3.5 0.5\n"), 0,
                     " ERROR: [the population 'Far' is out of World coordinates!]"},
        BadInputCase{"OnWater", kGenetic, write(kSam, "2\nSea 4 0 3.5 3.5\nCorner 4 0 3.5 0.5\n"),
                     0, " WARNING: [the population 'Sea' is on the water!]"},
        BadInputCase{"OnEveryEdge", kGenetic,
                     write(kSam, "4\nUL 2 0 4 0\nUR 2 0 4 5\nLR 2 0 0 5\nLL 2 0 0 0\n"), 0,
                     "[the population 'LL' has not been colonised or it's density (0)"},
        BadInputCase{"NaNLatitude", kGenetic, write(kSam, "1\nCorner 4 0 nan 0.5\n"), 1,
                     "(\"Corner 4 0 nan 0.5\")"},
        BadInputCase{"NameOf10000Characters", kGenetic,
                     write(kSam, "1\n" + std::string(10000, 'n') + " 4 0 3.5 0.5\n"), 1,
                     "a sample line needs a name (under 10000 characters)"},
        BadInputCase{"WindowsLineEnds", kGenetic, windowsLineEnds(kSam), 0, ""},
        BadInputCase{"NoFinalNewline", kGenetic, noFinalNewline(kSam), 0, ""}),
    caseName);

// ---------------------------------------------------------------------------
// The genetic parameter file

const std::string kPar = "dna_microsat.par";

INSTANTIATE_TEST_SUITE_P(
    GeneticParameterFile, BadInputTest,
    ::testing::Values(
        BadInputCase{"Missing", kGenetic, remove(kPar), 1,
                     "(in genetic parameter file 'dna_microsat.par': the file cannot be opened)"},
        BadInputCase{"Empty", kGenetic, write(kPar, ""), 1,
                     "the first line must give the number of chromosomes, 1 or more"},
        BadInputCase{"CountHuge", kGenetic,
                     edit(kPar, "2\n#chromosome 1", "2000000000\n#chromosome 1"), 1,
                     "ends at line 7 before the \"#chromosome\" line of chromosome 3 of "
                     "2000000000"},
        BadInputCase{"Truncated", kGenetic, write(kPar, "1\n#chromosome 1\n1\n"), 1,
                     "the file ends after 0 of the 1 blocks of chromosome 1"},
        BadInputCase{"BlocksNotANumber", kGenetic,
                     edit(kPar, "DNA sequence\n1\n", "DNA sequence\none\n"), 1,
                     "line 3: the number of linkage blocks of chromosome 1 cannot be read"},
        BadInputCase{"LociNegative", kGenetic, edit(kPar, "DNA 12", "DNA -12"), 1,
                     "line 4: a block line needs a data type, a number of loci (0 or more)"},
        BadInputCase{"LociHuge", kGenetic, edit(kPar, "DNA 12", "DNA 2000000000"), 1,
                     "chromosome 1 would hold more than 10000000 loci"},
        BadInputCase{"FirstBlockWithoutDataType", kGenetic, edit(kPar, "DNA 12", "STANDARD 12"), 1,
                     "the first block of chromosome 1 names no data type"},
        BadInputCase{"NaNMutationRate", kGenetic, edit(kPar, "DNA 12 0 0.002", "DNA 12 0 nan"), 1,
                     "the values of a DNA block cannot be read"},
        BadInputCase{"NaNRecombinationRate", kGenetic,
                     edit(kPar, "MICROSAT 4 0.01", "MICROSAT 4 nan"), 1,
                     "line 7: a block line needs a data type"},
        BadInputCase{"MutationRateAboveOne", kGenetic,
                     edit(kPar, "DNA 12 0 0.002", "DNA 12 0 1e30"), 1,
                     "line 4: the mutation rate of a DNA block must lie between 0 and 1"},
        BadInputCase{"MutationRateNegative", kGenetic,
                     edit(kPar, "MICROSAT 4 0.01 0.001", "MICROSAT 4 0.01 -0.001"), 1,
                     "the mutation rate of a MICROSAT block must lie between 0 and 1"},
        BadInputCase{"RecombinationRateNegative", kGenetic,
                     edit(kPar, "MICROSAT 4 0.01", "MICROSAT 4 -0.5"), 1,
                     "line 7: the recombination rate must not be negative"},
        BadInputCase{"NoLocus", kGenetic,
                     both(edit(kPar, "DNA 12", "DNA 0"), edit(kPar, "MICROSAT 4", "MICROSAT 0")), 1,
                     "{World::SimulateGeneticData()} [the genetic parameter file "
                     "'dna_microsat.par' gives no locus to any of its 2 chromosomes, so the "
                     "outputs would hold no genetic data"},
        BadInputCase{"ChromosomeWithoutLoci", kGenetic, edit(kPar, "MICROSAT 4", "MICROSAT 0"), 0,
                     "WARNING: the genetic parameter file 'dna_microsat.par' gives no locus to "
                     "chromosome 2 of 2: it has no data in the outputs"},
        BadInputCase{"WindowsLineEnds", kGenetic, windowsLineEnds(kPar), 0, ""},
        BadInputCase{"NoFinalNewline", kGenetic, noFinalNewline(kPar), 0, ""}),
    caseName);

// ---------------------------------------------------------------------------
// The climate and sea-level series

INSTANTIATE_TEST_SUITE_P(
    ClimateAndSeaLevel, BadInputTest,
    ::testing::Values(
        BadInputCase{"ClimateMissing", kLgm, remove("climate.txt"), 1,
                     "ERROR: {World::load_VostokTimeData()} [cannot open Vostok File]"},
        BadInputCase{"ClimateEmpty", kLgm, write("climate.txt", ""), 1,
                     "the climate file 'climate.txt' (VostokFile) holds no pair of a time and a "
                     "value"},
        BadInputCase{"ClimateTruncated", kLgm, append("climate.txt", "-5\n"), 1,
                     "ends after the time -5 at line 3, which has no value"},
        BadInputCase{"ClimateNotANumber", kLgm, append("climate.txt", "-5 abc\n"), 1,
                     "holds 'abc' at line 3 where the value of the time -5 is due"},
        BadInputCase{"ClimateTimesDecrease", kLgm, append("climate.txt", "-100000 3\n"), 1,
                     "the times must not decrease"},
        BadInputCase{"ClimateNaN", kLgm, append("climate.txt", "10 nan\n"), 1,
                     "holds the value nan at line 3 (time 10): values must be finite numbers"},
        BadInputCase{"ClimateInfinity", kLgm, append("climate.txt", "10 inf\n"), 1,
                     "holds the value inf at line 3 (time 10)"},
        BadInputCase{"ClimateTimeBeyond32Bits", kLgm, append("climate.txt", "1e20 3\n"), 1,
                     "holds the time 1e20 at line 3: times are whole years"},
        BadInputCase{"ClimateReferenceZero", kLgm, write("climate.txt", "-70000 0\n0 0\n"), 1,
                     "gives the value 0 at 66600 years BP"},
        BadInputCase{"SeaLevelMissing", kLgm, remove("sea_level.txt"), 1,
                     "ERROR: the sea-level file 'sea_level.txt' (SeaLevelFile) cannot be opened"},
        BadInputCase{"SeaLevelEmpty", kLgm, write("sea_level.txt", ""), 1,
                     "(SeaLevelFile) holds no pair of a time and a value"},
        BadInputCase{"SeaLevelNaN", kLgm, append("sea_level.txt", "10 nan\n"), 1,
                     "(SeaLevelFile) holds the value nan at line 3"},
        BadInputCase{"SeaLevelNotANumber", kLgm, append("sea_level.txt", "x 1\n"), 1,
                     "holds 'x' at line 3 where a time is due"},
        BadInputCase{"WindowsLineEnds", kLgm,
                     both(windowsLineEnds("climate.txt"), windowsLineEnds("sea_level.txt")), 0, ""},
        BadInputCase{"NoFinalNewline", kLgm,
                     both(noFinalNewline("climate.txt"), noFinalNewline("sea_level.txt")), 0, ""}),
    caseName);

}  // namespace
