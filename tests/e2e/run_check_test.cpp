// Every input a run needs is checked before the first generation: a bad one
// stops the run at once, before any simulation and with no output written.
// `vastrid2 --check` makes the same checks, builds the world and reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::ScratchDir;

// Each test and each case copies this fixture afresh into its own scratch folder, so one case's
// mutation never reaches another.
const std::string kGeneticInput = std::string(VASTRID2_FIXTURES) + "/e2e/genetic/input";

std::set<std::string> filesUnder(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders get a trailing slash, so a folder created by the program counts as a change, and
        // a folder and a file of the same name are told apart.
        files.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    return files;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // A fixture text that is no longer there throws instead of leaving the file unchanged, so a
    // case cannot pass on input that was never made bad.
    if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
    return text.replace(at, from.size(), to);
}

using Mutation = std::function<void(const ScratchDir&)>;

Mutation setting(const std::string& key, const std::string& value) {
    return [=](const ScratchDir& dir) {
        dir.write("run1.txt", dir.read("run1.txt") + key + "=" + value + "\n");
    };
}
// Replaces the whole content of file, which is how a case puts in a short broken record or a file
// where a folder is expected.
Mutation write(const std::string& file, const std::string& text) {
    return [=](const ScratchDir& dir) { dir.write(file, text); };
}
Mutation edit(const std::string& file, const std::string& from, const std::string& to) {
    return [=](const ScratchDir& dir) { dir.write(file, replaced(dir.read(file), from, to)); };
}
// fs::remove without an error code returns false for a path already gone and throws only on a
// system error.
Mutation remove(const std::string& file) {
    return [=](const ScratchDir& dir) { fs::remove(dir.file(file)); };
}

struct CheckCase {
    const char* name;
    Mutation mutate;
    const char* message;  // on the console and in the log
};

// GoogleTest prints a parameter through PrintTo when one is found, so failures show the case name
// rather than the raw bytes of a struct holding a std::function.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

// Each case spoils one input of the genetic fixture; combined with kModes below, every case runs
// once as a plain run and once under --check, and must give the same message in both.
const CheckCase kBadInputs[] = {
    {"VegetationMapMissing", remove("veg.asc"),
     "unable to open the present vegetation file 'veg.asc'"},
    {"PopulationFileMissing", remove("population.txt"),
     "****ERROR: the population file 'population.txt' cannot be opened"},
    {"PopulationRecordTruncated", write("population.txt", "1\nStart 20 3.5 0.5 0 0\n"),
     "secondResize is due, an integer, but the file ends"},
    {"ArrivalListMissing", remove("arrival.col"),
     "ERROR: the arrival-cell file 'arrival.col' (ArrivalCellFile) cannot be opened"},
    {"ArrivalCellOnWater", write("arrival.col", "1\nSea 0 3.5 3.5 0\n"),
     "[the cell named Sea' falls on a uninstanciated cell!]"},
    {"ArrivalCellWrongLayer", write("arrival.col", "1\nSource 1 3.5 0.5 0\n"),
     "[the no of deme # Source does not exist!]"},
    {"GeneticFileMissing", remove("dna_microsat.par"),
     "(in genetic parameter file 'dna_microsat.par': the file cannot be opened)"},
    {"GeneticFileTruncated", write("dna_microsat.par", "1\n#chromosome 1\n1\n"),
     "the file ends after 0 of the 1 blocks of chromosome 1"},
    {"GeneticFileBadRate", edit("dna_microsat.par", "DNA 12 0 0.002", "DNA 12 0 1e30"),
     "the mutation rate of a DNA block must lie between 0 and 1"},
    {"SampleFileMissing", remove("samples/pop.sam"),
     "(in sample file 'samples/pop.sam': the file cannot be opened)"},
    {"SampleLineUnreadable", write("samples/pop.sam", "1\nCorner four 0 3.5 0.5\n"),
     "line 2: a sample line needs a name"},
    {"SampleOddInGenotypicMode", setting("GenotypicData", "1"),
     "must be an even number. Please correct your sample file (*.sam)."},
    {"EverySampleOnWaterOrOutside",
     write("samples/pop.sam", "2\nSea 4 0 3.5 3.5\nFar 2 0 9.5 0.5\n"),
     "every sample lies outside the world, on water or in a layer this run does not have"},
    {"GeneticOutputFolderIsAFile", write("samples/GeneticsOutput", "in the way\n"),
     "the output folder 'samples/GeneticsOutput/' (from SampleFile in the settings file "
     "'run1.txt') cannot be created"},
    {"MapFolderMissing", setting("ArrivalMapFile", "no_such_folder/arrival.asc"),
     "the output file 'no_such_folder/arrival.asc' (from ArrivalMapFile in the settings file "
     "'run1.txt') cannot be created: the folder 'no_such_folder' does not exist"},
    {"SourceOnWater", write("population.txt", "1\nStart 20 3.5 3.5 0 0 0 0 0 0\n"),
     "ERROR: no population source that starts the run (expansion time 0) stands on a land cell"},
    {"EndTimeZero", setting("EndTime", "0"),
     "ERROR: EndTime=0 in the settings file 'run1.txt' (line 30) is out of range; EndTime takes "
     "1 to 2147483646."},
    {"GenerationTimeZero", setting("GenerationTime", "0"),
     "ERROR: GenerationTime=0 in the settings file 'run1.txt' (line 30) is out of range"},
    // A share above 1 and a negative growth rate have no meaning.
    {"MigrationRateAboveOne", setting("MigrationRate", "1.5"),
     "ERROR: MigrationRate=1.5 in the settings file 'run1.txt' (line 30) is out of range; "
     "MigrationRate takes 0 to 1."},
    {"GrowthRateNegative", setting("GrowthRate", "-0.1"),
     "ERROR: GrowthRate=-0.1 in the settings file 'run1.txt' (line 30) is out of range; "
     "GrowthRate takes 0 or more."},
    {"SwitchNeitherZeroNorOne", setting("VcfFile", "2"),
     "ERROR: VcfFile=2 in the settings file 'run1.txt' (line 30) is out of range; VcfFile takes "
     "0 or 1."},
    {"NegativeTauWithTwoSources",
     [](const ScratchDir& dir) {
         dir.write("population.txt",
                   "2\nStart 20 3.5 0.5 0 0 0 0 0 0\nOther 20 2.5 2.5 0 0 0 0 0 0\n");
         // Calling a Mutation at once applies it to dir, so one lambda can chain several edits:
         // here two sources are written, then TauValue=-5 is appended.
         setting("TauValue", "-5")(dir);
     },
     "ERROR: TauValue=-5 in the settings file 'run1.txt' (line 30) is out of range; TauValue "
     "takes 0 or more."},
    {"MapsShareAFile",
     [](const ScratchDir& dir) {
         setting("ArrivalMapFile", "map.asc")(dir);
         // Both map keys point to one file; the expected message names the two keys together.
         setting("FinalDensityMapFile", "map.asc")(dir);
     },
     "ArrivalMapFile and FinalDensityMapFile both name the file 'map.asc'"},
    {"RandomDrawsUnknown", setting("RandomDraws", "quick"),
     "RandomDraws=quick in the settings file 'run1.txt' (line 30) is not a method of drawing "
     "random numbers: write RandomDraws=specified"},
    {"FastSeedNotAWholeNumber",
     [](const ScratchDir& dir) {
         setting("RandomDraws", "fast")(dir);
         setting("RandomSeed", "12.5")(dir);
     },
     "RandomSeed=12.5 in the settings file 'run1.txt' (line 31) is not a whole number the fast "
     "random draws can take as their seed"},
    {"FastSeedBeyondSixtyFourBits",
     [](const ScratchDir& dir) {
         setting("RandomDraws", "fast")(dir);
         // One above the largest 64-bit unsigned value; the expected text is the same opening as
         // for 12.5, up to "is not a whole number".
         setting("RandomSeed", "18446744073709551616")(dir);
     },
     "RandomSeed=18446744073709551616 in the settings file 'run1.txt' (line 31) is not a whole "
     "number"},
    // The optional statistics: classes from 2 to 20 (0: none), a switch of 0 or 1.
    {"SfsClassesOfOne", setting("SfsClasses", "1"),
     "SfsClasses=1 in the settings file 'run1.txt' (line 30) is not allowed: give 0 or a whole "
     "number of classes from 2 to 20 (0: no site-frequency spectrum)"},
    {"SfsClassesNotAWholeNumber", setting("SfsClasses", "4.5"),
     "ERROR: SfsClasses=4.5 in the settings file 'run1.txt' (line 30) is not a whole number; "
     "SfsClasses takes 0 to 20; 0 for none, or 2 to 20 classes."},
    {"SfsClassesTooMany", setting("SfsClasses", "21"),
     "ERROR: SfsClasses=21 in the settings file 'run1.txt' (line 30) is out of range; SfsClasses "
     "takes 0 to 20; 0 for none, or 2 to 20 classes."},
    {"IsolationByDistanceOfTwo", setting("IsolationByDistance", "2"),
     "ERROR: IsolationByDistance=2 in the settings file 'run1.txt' (line 30) is out of range; "
     "IsolationByDistance takes 0 or 1."},
};

struct Mode {
    const char* name;
    std::vector<std::string> arguments;
};
// The arguments given to the program; MissingInputFileTest swaps their last one for its own
// settings file.
const Mode kModes[] = {{"Run", {"run1.txt"}}, {"Check", {"--check", "run1.txt"}}};

// The parameter pairs a bad input with a mode, so each cell of the product is its own test.
class BadInputBeforeTheRunTest : public ::testing::TestWithParam<std::tuple<CheckCase, Mode>> {};

// In a run and under --check: exit 1 with the message, nothing simulated,
// nothing written but the log.
TEST_P(BadInputBeforeTheRunTest, StopsBeforeTheFirstGenerationAndWritesNothing) {
    const CheckCase& c = std::get<0>(GetParam());
    const Mode& mode = std::get<1>(GetParam());
    ScratchDir dir;
    fs::copy(kGeneticInput, dir.path(), fs::copy_options::recursive);
    c.mutate(dir);
    // The listing is taken after the mutation, so files the case itself wrote or removed belong to
    // the baseline and only vastrid2.log may be added; in GeneticOutputFolderIsAFile the file in
    // the way must stay a file.
    std::set<std::string> before = filesUnder(dir.path());
    const RunResult run = test_support::runProgram(dir.path(), mode.arguments);
    EXPECT_EQ(run.exitStatus, 1) << run.console;
    EXPECT_TRUE(contains(run.console, c.message)) << run.console;
    const std::string log = dir.read("vastrid2.log");
    EXPECT_TRUE(contains(log, c.message)) << log;
    // "Simulating demography" would mean a generation started, and "the run can start" is the
    // success line of the --check report; neither may appear.
    EXPECT_FALSE(contains(run.console, "Simulating demography")) << run.console;
    EXPECT_FALSE(contains(run.console, "the run can start")) << run.console;
    before.insert("vastrid2.log");
    // Any output the run made, even an empty folder, would add an entry here and fail the
    // comparison.
    EXPECT_EQ(filesUnder(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputBeforeTheRunTest,
                         ::testing::Combine(::testing::ValuesIn(kBadInputs),
                                            ::testing::ValuesIn(kModes)),
                         [](const auto& testCase) {
                             // Test names join case and mode, such as SourceOnWaterRun and
                             // SourceOnWaterCheck; both parts are plain identifiers, as GoogleTest
                             // needs.
                             return std::string(std::get<0>(testCase.param).name) +
                                    std::get<1>(testCase.param).name;
                         });

// The values are checked before the world is built: a value out of range is
// the one message even when an input file is missing too.
TEST(RunCheckTest, ValuesAreCheckedBeforeTheWorldIsBuilt) {
    for (const Mode& mode : kModes) {
        ScratchDir dir;
        fs::copy(kGeneticInput, dir.path(), fs::copy_options::recursive);
        // Two faults at once: MigrationRate=1.5 is out of range and veg.asc is gone; only the
        // value is reported, and the absence of "Building World" and of any mention of veg.asc
        // shows the world was never started.
        setting("MigrationRate", "1.5")(dir);
        fs::remove(dir.file("veg.asc"));
        const RunResult run = test_support::runProgram(dir.path(), mode.arguments);
        EXPECT_EQ(run.exitStatus, 1) << run.console;
        EXPECT_TRUE(contains(run.console, "MigrationRate=1.5")) << run.console;
        EXPECT_FALSE(contains(run.console, "Building World")) << run.console;
        EXPECT_FALSE(contains(run.console, "veg.asc")) << run.console;
    }
}

// One cause, one message: a file that cannot be opened is said once (with the
// lines that wrap every failure up), never followed by errors about its content.
struct MissingFileCase {
    const char* name;
    const char* fixture;  // under tests/fixtures/e2e
    // The lgm and two_layers fixtures are started from settings.txt, the genetic one from
    // run1.txt.
    const char* settingsFile;
    Mutation mutate;
    const char* file;  // the name the message gives
};

void PrintTo(const MissingFileCase& c, std::ostream* out) {
    *out << c.name;
}

// Lines that only frame a failure, by a fixed opening or by pointing to earlier messages or saying
// a file cannot be opened, are spared the rule that every ERROR line names the missing file.
bool wrapsUpAFailure(const std::string& line) {
    for (const char* wrapUp :
         {"ERROR: Problem when constructing a World",
          "FATAL ERROR: Error with constructing a World.",
          "FATAL ERROR: The inputs named in the settings file", "FATAL ERROR: Cannot read the ",
          "FATAL ERROR: Unable to open the dynamic conversion table"}) {
        // rfind from position 0 matches only at the start, so these phrases count only as a line's
        // opening.
        if (line.rfind(wrapUp, 0) == 0) return true;
    }
    // The cause said in the reader's own words, beside the line that names the file.
    return contains(line, "see the messages above]") || contains(line, "cannot open");
}

class MissingInputFileTest : public ::testing::TestWithParam<MissingFileCase> {};

// Each missing file is tried in both modes, each time on a fresh copy of its own fixture.
TEST_P(MissingInputFileTest, IsReportedOnceWithoutErrorsAboutItsContent) {
    const MissingFileCase& c = GetParam();
    for (const Mode& mode : kModes) {
        ScratchDir dir;
        fs::copy(std::string(VASTRID2_FIXTURES) + "/e2e/" + c.fixture, dir.path(),
                 fs::copy_options::recursive);
        c.mutate(dir);
        std::vector<std::string> arguments = mode.arguments;
        // Keeps --check in Check mode and puts the case's settings file last: {"--check",
        // "run1.txt"} becomes {"--check", "settings.txt"} for the lgm fixture.
        arguments.back() = c.settingsFile;
        const RunResult run = test_support::runProgram(dir.path(), arguments);
        EXPECT_EQ(run.exitStatus, 1) << mode.name << "\n" << run.console;
        EXPECT_TRUE(contains(run.console, std::string("'") + c.file + "'")) << run.console;
        for (const std::string& line : test_support::splitLines(run.console)) {
            // Every other console line containing ERROR must name the missing file, so an error
            // that does not mention it fails the case.
            if (!contains(line, "ERROR") || wrapsUpAFailure(line)) continue;
            EXPECT_TRUE(contains(line, c.file)) << mode.name << ": " << line << "\n" << run.console;
        }
        EXPECT_FALSE(contains(run.console, "Simulating demography")) << run.console;
    }
}

// Like setting, but for any settings file; the cases here use it to point an input key at a file
// name instead of removing a file.
Mutation settingIn(const std::string& settingsFile, const std::string& key,
                   const std::string& value) {
    return [=](const ScratchDir& dir) {
        dir.write(settingsFile, dir.read(settingsFile) + key + "=" + value + "\n");
    };
}

// Some cases remove a file of the fixture, others name a file through an appended setting
// (gone.asc, gone.txt); file is the name the console must quote in single quotes.
const MissingFileCase kMissingFiles[] = {
    {"PresentVegetation", "genetic/input", "run1.txt", remove("veg.asc"), "veg.asc"},
    {"KTableList", "genetic/input", "run1.txt", remove("veg2k_list.txt"), "veg2k_list.txt"},
    {"FTableList", "genetic/input", "run1.txt", remove("veg2f_list.txt"), "veg2f_list.txt"},
    {"KTable", "genetic/input", "run1.txt", remove("veg2k.txt"), "veg2k.txt"},
    {"FTable", "genetic/input", "run1.txt", remove("veg2f.txt"), "veg2f.txt"},
    {"Population", "genetic/input", "run1.txt", remove("population.txt"), "population.txt"},
    {"ArrivalCells", "genetic/input", "run1.txt", remove("arrival.col"), "arrival.col"},
    {"Samples", "genetic/input", "run1.txt", remove("samples/pop.sam"), "samples/pop.sam"},
    {"GeneticParameters", "genetic/input", "run1.txt", remove("dna_microsat.par"),
     "dna_microsat.par"},
    {"Rivers", "genetic/input", "run1.txt", settingIn("run1.txt", "HydroFile", "gone.asc"),
     "gone.asc"},
    {"Roughness", "genetic/input", "run1.txt",
     settingIn("run1.txt", "RoughnessTopoFile", "gone.asc"), "gone.asc"},
    {"MigrationMap", "genetic/input", "run1.txt", settingIn("run1.txt", "mMapFile", "gone.asc"),
     "gone.asc"},
    {"MigrationTableList", "genetic/input", "run1.txt",
     settingIn("run1.txt", "Veg2mFile", "gone.txt"), "gone.txt"},
    {"GlacialVegetation", "lgm", "settings.txt", remove("veg_lgm.asc"), "veg_lgm.asc"},
    {"Altitude", "lgm", "settings.txt", remove("altitude.asc"), "altitude.asc"},
    {"Climate", "lgm", "settings.txt", remove("climate.txt"), "climate.txt"},
    {"SeaLevel", "lgm", "settings.txt", remove("sea_level.txt"), "sea_level.txt"},
    {"GeneticParametersOfTheGlacialRun", "lgm", "settings.txt", remove("genetics.par"),
     "genetics.par"},
    {"SecondLayerKTableList", "two_layers", "settings.txt", remove("veg2k_p2_list.txt"),
     "veg2k_p2_list.txt"},
    {"SecondLayerFTable", "two_layers", "settings.txt", remove("veg2f_p2.txt"), "veg2f_p2.txt"},
};

INSTANTIATE_TEST_SUITE_P(Files, MissingInputFileTest, ::testing::ValuesIn(kMissingFiles),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A good input: the report, exit 0, and not one file written but the log (the
// genetic output folder is made to try it and removed again).
TEST(RunCheckTest, GoodInputIsReportedAndNothingIsWritten) {
    ScratchDir dir;
    fs::copy(kGeneticInput, dir.path(), fs::copy_options::recursive);
    setting("ArrivalMapFile", "arrival.asc")(dir);
    // Four samples: Corner and Centre are kept, Sea stands on water and Far outside the world, so
    // 2 of 4 are usable and the 5 + 2 = 7 genes of the other two are left out.
    dir.write("samples/pop.sam",
              "4\nCorner 4 0 3.5 0.5\nCentre 3 0 2.5 2.5\nSea 5 0 3.5 3.5\nFar 2 0 9.5 0.5\n");
    // Snapshot after the sample file is rewritten, so only the log may differ afterwards.
    std::set<std::string> before = filesUnder(dir.path());
    const RunResult run = test_support::runProgram(dir.path(), {"--check", "run1.txt"});
    EXPECT_EQ(run.exitStatus, 0) << run.console;
    // filesUnder lists folders too, so the genetic output folder made to try the path has to be
    // removed again for the sets to match.
    before.insert("vastrid2.log");
    EXPECT_EQ(filesUnder(dir.path()), before);
    // Each entry is a substring; entries without a closing newline check only what they show and
    // leave the rest of the line free, such as the memory figures.
    for (const char* line : {
             "CHECK of the settings file 'run1.txt': the run can start.\n",
             "  land cells: 16\n",
             "  land cells with K > 0 at the start, layer 0: 16\n",
             "  random draws: specified (the classic stream)\n",
             "  generations: 0 to 20 (21 stored)\n",
             "  history memory: ",
             "  backward copy of the history for the genealogies: at most ",
             "  free memory of this machine (MemAvailable): ",
             "  output (ArrivalCellFile): arrival_output.txt\n",
             "  output (ArrivalMapFile): arrival.asc\n",
             "  output (SampleFile): samples/GeneticsOutput/\n",
             "  genetic outputs: samples/GeneticsOutput/run1_pop_*\n",
             "  samples: 2 of 4 usable; 2 left out (7 genes)",
             "Nothing was simulated and no output file was written.\n",
             // Under --check the samples left out are named.
             "[the population 'Sea' is on the water!]",
             "[the population 'Far' is out of World coordinates!]",
         }) {
        EXPECT_TRUE(contains(run.console, line)) << line << "\n" << run.console;
        // Every line of the report must appear in the log as well.
        EXPECT_TRUE(contains(dir.read("vastrid2.log"), line)) << line;
    }
    EXPECT_FALSE(contains(run.console, "Simulating demography"));
}

// The samples left out are counted at the end of a run that goes on without them.
TEST(RunCheckTest, RunSaysHowManySamplesAndGenesWereLeftOut) {
    ScratchDir dir;
    fs::copy(kGeneticInput, dir.path(), fs::copy_options::recursive);
    // Sea: on water; Crowd: more genes than its cell holds at the end.
    dir.write("samples/pop.sam",
              "3\nCorner 4 0 3.5 0.5\nSea 5 0 3.5 3.5\nCrowd 100000 0 2.5 2.5\n");
    const RunResult run = test_support::runProgram(dir.path(), {"run1.txt"});
    EXPECT_EQ(run.exitStatus, 0) << run.console;
    // Sea on water and Crowd asking for 100000 genes leave only Corner: 2 of 3 samples and 100000
    // + 5 = 100005 genes are reported left out.
    const std::string line =
        "2 of the 3 samples of the sample file (100005 genes) were left out: outside the world, "
        "on water, in a missing layer or in a cell with fewer individuals than the sample size; "
        "see vastrid2.log for each.\n";
    EXPECT_TRUE(contains(run.console, line)) << run.console;
    EXPECT_TRUE(contains(dir.read("vastrid2.log"), line));
    EXPECT_TRUE(contains(run.console, "see vastrid2.log for more details."));
}

// The report the guide shows for the small example is what --check prints
// (a line ending in "..." is a prefix).
TEST(RunCheckTest, GuideShowsTheReportOfTheSmallExample) {
    const std::string guide =
        test_support::readFile(std::string(VASTRID2_SOURCE_DIR) + "/docs/user-guide.md");
    const std::string first = "CHECK of the settings file 'settings.txt': the run can start.";
    const size_t start = guide.find(first);
    ASSERT_NE(start, std::string::npos);
    // The quoted report runs from its first line to the next ``` fence of the guide.
    const std::vector<std::string> quoted =
        test_support::splitLines(guide.substr(start, guide.find("```", start) - start));
    // At least ten quoted lines, so a quote cut short cannot pass on its first lines alone.
    ASSERT_GE(quoted.size(), 10u);

    ScratchDir dir;
    fs::copy(std::string(VASTRID2_SOURCE_DIR) + "/examples/small", dir.path(),
             fs::copy_options::recursive);
    const RunResult run = test_support::runProgram(dir.path(), {"--check", "settings.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const std::vector<std::string> console = test_support::splitLines(run.console);
    size_t at = 0;
    while (at < console.size() && console[at] != first) ++at;
    // If the first report line never appears, at equals the console size and this assertion fails,
    // since quoted holds at least ten lines.
    ASSERT_LE(at + quoted.size(), console.size()) << run.console;
    for (size_t i = 0; i < quoted.size(); ++i) {
        const std::string& want = quoted[i];
        const std::string& have = console[at + i];
        // A quoted line ending in "..." is compared as a prefix: a quoted "  samples: ..." would
        // only need the console line to start with "  samples: "; the size check keeps a bare
        // "..." compared whole.
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
            // rfind with position 0 returns 0 only when have starts with the prefix.
            EXPECT_EQ(have.rfind(want.substr(0, want.size() - 3), 0), 0u) << have;
        } else {
            EXPECT_EQ(have, want);
        }
    }
}

}  // namespace
