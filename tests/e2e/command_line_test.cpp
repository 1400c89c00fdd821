// The program as a user meets it: help, command-line errors and settings errors,
// with the exact console and log lines and the exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "foundations/sha256.h"

namespace {

using test_support::RunResult;
using test_support::ScratchDir;

const char* const kHelpScreen =
    "\n***************************************************************\n"
    "\n"
    "\n\n"
    "Syntax for the command line VASTRID2 program :\n\n"
    "1)\tvastrid2 [-h]\n"
    "\toutputs this message.\n\n"
    "2)\tvastrid2 [SettingsFilename.txt]\n"
    "\tSettingsFilename.txt targets a SETTINGS text file listing\n"
    "\tall settings for the program. See VASTRID2 User Guide\n"
    "\tfor the list of available settings.\n"
    "\n***************************************************************\n\n"
    "\n";

// Each argument list gets its own fresh scratch folder, so a log or file left by one run cannot
// change what the next run prints.
TEST(CommandLineTest, HelpScreenForNoArgumentOrDashH) {
    // The three lists are no argument at all, a lowercase -h and an uppercase -H; all three must
    // print exactly kHelpScreen and exit with status 0.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"-h"}, {"-H"}}) {
        ScratchDir dir;
        RunResult run = test_support::runProgram(dir.path(), arguments);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.console, kHelpScreen);
    }
}

// Each case appends its name to the test name through the lambda given to
// INSTANTIATE_TEST_SUITE_P; a null settingsProblem means only the FATAL ERROR line is expected.
struct CommandLineErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
    // For a settings file that cannot be read: why, before the working directory.
    const char* settingsProblem;
};

class CommandLineErrorTest : public ::testing::TestWithParam<CommandLineErrorCase> {};

// Console and log must both hold exactly the fatal text, so a command-line error writes no log
// title or seed lines, unlike the settings errors tested further down.
TEST_P(CommandLineErrorTest, ReportsFatalErrorOnConsoleAndLog) {
    const CommandLineErrorCase& c = GetParam();
    ScratchDir dir;
    // Writing a file inside it creates the folder "folder", which the two is-a-folder cases name;
    // the other cases never touch it.
    dir.write("folder/inside.txt", "");
    RunResult run = test_support::runProgram(dir.path(), c.arguments);
    std::string expected = std::string("\nFATAL ERROR: ") + c.message;
    if (c.settingsProblem != nullptr) {
        // arguments.back() is the file name even after --check; for example {"--check",
        // "absent.txt"} expects "the settings file 'absent.txt' does not exist; a relative name is
        // taken from the working directory '<scratch path>'".
        expected += "\n  the settings file '" + c.arguments.back() + "' " + c.settingsProblem +
                    "; a relative name is taken from the working directory '" + dir.path() + "'";
    }
    expected += "\n";
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.console, expected);
    EXPECT_EQ(dir.read("vastrid2.log"), expected);
}

const char* const kUnopened = "Unable to open setting file. Check its name and retry.";

// Seven cases: two with too many arguments, and five whose file cannot be opened; "-x" shows that
// an unrecognised hyphen argument is taken as a file name, not rejected as an option.
INSTANTIATE_TEST_SUITE_P(
    Errors, CommandLineErrorTest,
    ::testing::Values(
        CommandLineErrorCase{"TwoArguments", {"a.txt", "b.txt"},
                             "Wrong number of parameters. Type vastrid2 -h for usage.", nullptr},
        CommandLineErrorCase{"CheckWithTwoFiles", {"--check", "a.txt", "b.txt"},
                             "Wrong number of parameters. Type vastrid2 -h for usage.", nullptr},
        CommandLineErrorCase{"MissingSettingsFile", {"absent.txt"}, kUnopened, "does not exist"},
        CommandLineErrorCase{"HyphenArgumentIsAFileName", {"-x"}, kUnopened, "does not exist"},
        CommandLineErrorCase{"SettingsFileIsAFolder", {"folder"}, kUnopened, "is a folder"},
        CommandLineErrorCase{"CheckedSettingsFileMissing", {"--check", "absent.txt"}, kUnopened,
                             "does not exist"},
        CommandLineErrorCase{"CheckedSettingsFileIsAFolder", {"--check", "folder"}, kUnopened,
                             "is a folder"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --help shows the screen and the further options without reading standard
// input: run with an input that never ends, it returns at once while -h waits.
TEST(CommandLineTest, LongHelpDoesNotWaitForInput) {
    ScratchDir dir;
    const std::string fifo = dir.file("input");
    // mkfifo makes a named pipe; the ASSERT ends the test at once if it cannot be created, since
    // every later step reads through it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The shell first changes to the scratch folder, so the log and console.txt land there; stderr
    // is merged into console.txt.
    auto statusOf = [&](const std::string& option) {
        // Opened for reading and writing, the pipe blocks a reader forever.
        const std::string command = "cd '" + dir.path() + "' && timeout 2 '" +
                                    std::string(VASTRID2_BINARY) + "' " + option +
                                    " <>input >console.txt 2>&1";
        const int status = std::system(command.c_str());
        // A run killed by a signal gives -1; when timeout stops the program after 2 seconds it
        // exits with 124, which is what the -h run is expected to return.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(statusOf("--help"), 0);
    const std::string console = dir.read("console.txt");
    // rfind with position 0 is a starts-with test: the long help begins with the very screen that
    // -h prints.
    EXPECT_EQ(console.rfind(kHelpScreen, 0), 0u) << console;
    EXPECT_NE(console.find("vastrid2 --check SettingsFilename.txt"), std::string::npos);
    EXPECT_NE(console.find("vastrid2 --version"), std::string::npos);
    EXPECT_NE(console.find("vastrid2 --key-ranges"), std::string::npos);
    EXPECT_EQ(statusOf("-h"), 124);  // timeout: the specified screen waits
}

TEST(CommandLineTest, VersionPrintsTheVersionAndTheBuild) {
    ScratchDir dir;
    RunResult run = test_support::runProgram(dir.path(), {"--version"});
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> lines = test_support::splitLines(run.console);
    ASSERT_EQ(lines.size(), 2u) << run.console;
    EXPECT_EQ(lines[0], std::string("vastrid2 ") + VASTRID2_VERSION);
    EXPECT_NE(lines[1].find(" build, flags '"), std::string::npos) << lines[1];
    // sizeof(void*) * 8 is the pointer width in bits, so a build with 8-byte pointers must say "64
    // bit".
    EXPECT_NE(lines[1].find(std::to_string(sizeof(void*) * 8) + " bit"), std::string::npos);
}

// --key-ranges: the table the prior sampler reads, and nothing else.
TEST(CommandLineTest, KeyRangesPrintsATabSeparatedLinePerKey) {
    ScratchDir dir;
    RunResult run = test_support::runProgram(dir.path(), {"--key-ranges"});
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> lines = test_support::splitLines(run.console);
    // The header line counts too, so at least 60 key lines are expected.
    ASSERT_GT(lines.size(), 60u) << run.console;
    EXPECT_EQ(lines[0], "key\tkind\tmin\tmax\tmin_inclusive\tmax_inclusive");
    // An empty min or max field stands for no bound and pairs with a 0 inclusive flag in these
    // rows; text keys have neither bound; source.*.migration is listed as written, with its
    // asterisk.
    for (const char* line :
         {"MigrationRate\treal\t0\t1\t1\t1", "GrowthRate\treal\t0\t\t1\t0",
          "WriteProjectFiles\tinteger\t0\t1\t1\t1", "RandomDraws\ttext\t\t\t0\t0",
          "Veg2KFile.scale\treal\t0\t\t1\t0", "source.*.migration\treal\t0\t1\t1\t1"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    for (const std::string& line : lines) {
        // Exactly five tabs means six columns on every line, header included, so empty fields are
        // still separated.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
    }
    // A log may exist, but it must hold no provenance block, which would mean a run was started.
    EXPECT_FALSE(std::filesystem::exists(dir.file("vastrid2.log")) &&
                 dir.read("vastrid2.log").find("Provenance") != std::string::npos);
}

// The log starts with the title and seed lines; the console shows the seed too.
void expectSeededStart(const std::vector<std::string>& log, const std::string& console) {
    // An ASSERT in a void helper only returns from the helper; the calling test goes on with its
    // own checks.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "VASTRID2 Logfile");
    EXPECT_EQ(log[1], "*******************");
    EXPECT_EQ(log[2].rfind("Random generator initialized with lidum=", 0), 0u) << log[2];
    // The seed value is whatever follows the fixed prefix; the trailing newline in the console
    // search makes the whole number match, so lidum 12 cannot match a console seed of 123.
    const std::string lidum = log[2].substr(std::string("Random generator initialized with lidum=").size());
    EXPECT_NE(console.find("Random generator initialized with seed=" + lidum + "\n"), std::string::npos);
}

// The settings name DoublePopulationMode and EndTime but not PresVegetationFile: reading the file
// succeeds and the fault shows up while the world is built.
TEST(CommandLineTest, MissingRequiredKeyStopsTheBuild) {
    ScratchDir dir;
    dir.write("settings.txt", "DoublePopulationMode=0\nEndTime=10\n");
    RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    EXPECT_EQ(run.exitStatus, 1);
    const std::string fatal =
        "\nFATAL ERROR: The parameter 'PresVegetationFile' is not defined in the inputfile!\n";
    EXPECT_NE(run.console.find("Reading inputfile 'settings.txt' .....\n"), std::string::npos);
    // The fatal text follows "Building World ... " on the same console line, with no line break
    // between them.
    EXPECT_NE(run.console.find("Building World ... " + fatal), std::string::npos) << run.console;
    const std::string log = dir.read("vastrid2.log");
    // The log already has its title and seed lines, so it is opened before the build fails.
    expectSeededStart(test_support::splitLines(log), run.console);
    EXPECT_NE(log.find(fatal), std::string::npos) << log;
    EXPECT_EQ(run.console.find("SUCCESSFULLY"), std::string::npos);
}

// PresVegetationFile is missing here as well, yet the expected message names DoublePopulationMode,
// so that key is checked first.
TEST(CommandLineTest, MissingDoublePopulationModeIsFatal) {
    ScratchDir dir;
    dir.write("settings.txt", "EndTime=10\n");
    RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.console.find(
                  "\nFATAL ERROR: The parameter 'DoublePopulationMode' is not defined in the inputfile!\n"),
              std::string::npos)
        << run.console;
}

// The exit status is not checked, because only the re-seeding line matters; the negative seed
// appears unchanged as lidum=-12345.
TEST(CommandLineTest, RandomSeedReinitialisesTheStreamAndSaysSo) {
    ScratchDir dir;
    dir.write("settings.txt", "DoublePopulationMode=0\nRandomSeed=-12345\n");
    RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    const std::string line = "Random generator re-initialized from RandomSeed with lidum=-12345\n";
    EXPECT_NE(run.console.find(line), std::string::npos) << run.console;
    EXPECT_NE(dir.read("vastrid2.log").find(line), std::string::npos);
}

const std::string kTiny = std::string(VASTRID2_FIXTURES) + "/e2e/tiny_model1";

// A misspelt key: a warning naming the file, the line, the key and the closest
// known key, on the console and in the log; the run goes on.
TEST(CommandLineTest, UnknownKeysAreWarnedAboutWithTheClosestKnownKey) {
    ScratchDir dir;
    std::filesystem::copy(kTiny, dir.path(), std::filesystem::copy_options::recursive);
    const std::string settings = dir.read("settings.txt");
    // The appended lines are numbered from this count: the misspelt key is line lines+1 and
    // endtime is lines+2.
    const size_t lines = test_support::splitLines(settings).size();
    // Three lines are appended: a misspelt key, a lowercase key with spaces and a trailing
    // comment, and a known key; the warning must name 'endtime' trimmed and without its comment.
    dir.write("settings.txt", settings +
                                  "ArrivalMapFlie=map.asc\n  endtime = 5 # typed\n"
                                  "SummaryStatisticsFile=0\n");
    RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    // Unknown keys only warn: the run still exits with 0.
    EXPECT_EQ(run.exitStatus, 0) << run.console;
    const std::string log = dir.read("vastrid2.log");
    for (const std::string& warning :
         {"WARNING: unknown key 'ArrivalMapFlie' in the settings file 'settings.txt', line " +
              std::to_string(lines + 1) +
              "; did you mean 'ArrivalMapFile'? The line has no effect.\n",
          "WARNING: unknown key 'endtime' in the settings file 'settings.txt', line " +
              std::to_string(lines + 2) + "; did you mean 'EndTime'?"}) {
        EXPECT_NE(run.console.find(warning), std::string::npos) << run.console;
        EXPECT_NE(log.find(warning), std::string::npos) << log;
    }
    // Known keys are not warned about, the new summary-statistics key included.
    size_t warnings = 0;
    // Each search starts one character past the last match, so every warning is counted once.
    for (size_t at = run.console.find("WARNING: unknown key"); at != std::string::npos;
         at = run.console.find("WARNING: unknown key", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 2u) << run.console;
}

// The log holds what a rerun needs: version and build, the command line, the
// working directory, the seed, every settings line and every input file with
// its size and SHA-256.
TEST(CommandLineTest, LogRecordsTheProvenanceOfTheRun) {
    ScratchDir dir;
    std::filesystem::copy(kTiny, dir.path(), std::filesystem::copy_options::recursive);
    RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const std::string log = dir.read("vastrid2.log");
    for (const std::string& line :
         {std::string("Random generator re-initialized from RandomSeed with lidum=-7\n"),
          "---- Provenance ----\nProgram: vastrid2 " + std::string(VASTRID2_VERSION) + "\nBuild: ",
          "Command line: " + std::string(VASTRID2_BINARY) + " settings.txt\n",
          "Working directory: " + dir.path() + "\n",
          std::string("Settings file 'settings.txt', the lines that give a key:\n"
                      "  line 3: PresVegetationFile=veg.asc\n"),
          std::string("  line 17: RandomSeed=7\n---- End of provenance ----\n"),
          std::string("Input files (path, bytes, SHA-256):\n")}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // Every input file, the tables named by the lists included.
    for (const char* file : {"settings.txt", "veg.asc", "veg2k_list.txt", "veg2f_list.txt",
                             "veg2k.txt", "veg2f.txt", "population.txt", "arrival.col"}) {
        const std::string bytes = dir.read(file);
        // Each entry is indented by two spaces and has the name, the byte count and the 64-digit
        // hex SHA-256 of the file's content, each separated by two spaces; for example a 120-byte
        // file gives "  veg.asc  120  <digest>".
        const std::string line = std::string("  ") + file + "  " + std::to_string(bytes.size()) +
                                 "  " + sha256Hex(bytes) + "\n";
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    // Files the run does not read (another list of the fixture) are not listed.
    EXPECT_EQ(log.find("off_land.col"), std::string::npos);
}

}  // namespace
