/*
 * Dispatches the command line: help, long help, version and key ranges print and end at once, and
 * --stats hands the remaining arguments to the observed-statistics mode. Otherwise the last
 * argument names a settings file, which is tested for existence and readability before a World is
 * made. runWorld then reads the settings, starts the random draws, checks values, builds the world
 * and checks its inputs. After that it either writes a check report (--check) or simulates and
 * writes the end-of-run report. runGuarded wraps each mode so that any error becomes one message,
 * on both AOS and the console, plus an exit status.
 */
#include "app/run_program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/provenance.h"
#include "app/random_draw_setting.h"
#include "app/run_checks.h"
#include "app/settings_ranges.h"
#include "app/world.h"
#include "demography/cell.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "geneticoutput/summary_statistics_file.h"
#include "observeddata/observed_statistics.h"
#include "random/ran3.h"

namespace {

// Shared by showHelp and showLongHelp, so both screens open with the same syntax block.
void writeHelpScreen() {
    std::cout << "\n***************************************************************\n"
              << "\n"
              << "\n\n"
              << "Syntax for the command line VASTRID2 program :\n\n"
              << "1)\tvastrid2 [-h]\n"
              << "\toutputs this message.\n\n"
              << "2)\tvastrid2 [SettingsFilename.txt]\n"
              << "\tSettingsFilename.txt targets a SETTINGS text file listing\n"
              << "\tall settings for the program. See VASTRID2 User Guide\n"
              << "\tfor the list of available settings.\n"
              << "\n***************************************************************\n\n"
              << std::endl;
}

void showHelp() {
    writeHelpScreen();
    // The screen waits for one typed value; a closed standard input ends the wait.
    int discarded = 0;
    std::cin >> discarded;
}

// --help: the screen and the options beyond it, without waiting.
void showLongHelp() {
    writeHelpScreen();
    // The --stats usage line is printed from kObservedStatisticsUsage rather than written out
    // here.
    std::cout << "Further options:\n\n"
              << "\tvastrid2 --check SettingsFilename.txt\n"
              << "\treads and checks every input file, builds the world and says\n"
              << "\twhether the run would start (exit status 0) or not (1),\n"
              << "\twhat it needs and where its outputs would go; simulates\n"
              << "\tnothing and writes no output file (only vastrid2.log).\n\n"
              << "\tvastrid2 --key-ranges\n"
              << "\tprints the valid values of every settings key, one\n"
              << "\ttab-separated line per key: key, kind, min, max,\n"
              << "\tmin_inclusive, max_inclusive.\n\n"
              << "\t" << kObservedStatisticsUsage << "\n"
              << "\twrites the summary statistics of observed data (project file .qdx,\n"
              << "\tVCF, Genepop) with the columns the simulations of these settings\n"
              << "\twrite; simulates nothing.\n\n"
              << "\tvastrid2 --version\n"
              << "\tprints the version and the build.\n\n"
              << "\tvastrid2 --help\n"
              << "\tprints this screen without waiting.\n"
              << std::endl;
}

void showVersion() {
    std::cout << programVersionLine() << "\n" << programBuildLine() << std::endl;
}

// Empty when the settings file can be read; otherwise why not.
std::string settingsFileProblem(const char* name) {
    // The error_code overload of status does not throw. A missing name and a failed lookup both
    // give a status for which exists() is false, so both are reported as "does not exist".
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(name, error);
    if (!std::filesystem::exists(status)) return "does not exist";
    if (std::filesystem::is_directory(status)) return "is a folder";
    // Opening tests read permission. When it fails, strerror(errno) is read straight after the
    // failed open, before another call can change errno.
    std::ifstream in(name, std::ios::in | std::ios::binary);
    if (!in.is_open()) return std::string("cannot be read (") + std::strerror(errno) + ")";
    try {
        // peek reads one character, so a file that opens but fails on its first read sets the bad
        // bit and is refused. An empty file only sets eof and still passes.
        in.peek();
    } catch (...) {
        return "cannot be read";
    }
    if (in.bad()) return "cannot be read";
    return std::string();
}

// Builds the exception but does not throw it; runProgram reports it and returns failure. The
// working directory is named because a relative name is resolved against it.
TException unopenedSettingsFile(const char* name, const std::string& problem) {
    const std::string text =
        "Unable to open setting file. Check its name and retry.\n  the settings file '" +
        std::string(name) + "' " + problem +
        "; a relative name is taken from the working directory '" + workingDirectory() + "'";
    return TException(my_string(text.c_str()));
}

// Every error goes both to the log stream AOS and to the console, so the log file and the terminal
// carry the same text.
void report(const TException& e) {
    AOS << e << std::endl;
    std::cout << e << std::endl;
}

void reportUnhandled() {
    AOS << "\nERROR: unhandeled error!" << "\nProgram is finished!" << std::endl;
    std::cout << "\nERROR: unhandeled error!" << "\nProgram is finished!" << std::endl;
}

// Written only to the log, once per layer. With NbDemePerCell of 2 it covers layers 0 and 1, then
// adds the two interdeme figures, which have meaning only with a second layer.
void writeEndOfRunReport(World& world) {
    for (int layer = 0; layer < NbDemePerCell; ++layer) {
        AOS << "Date of entire colonization, layer " << layer << " : "
            << world.FindDateOfEntireColonization(layer) << std::endl;
        AOS << "Land cells never reached, layer " << layer << " : "
            << world.CountLandCellsNeverReached(layer) << " of " << world.grid.landCells.size()
            << std::endl;
        AOS << "Date of edge colonization, layer " << layer << " : "
            << world.FindDateOfFirstEdgeColonization(layer) << std::endl;
        AOS << "Mean number of migrants, layer " << layer << " : "
            << world.FindMeanNumOfMigrantsAtEnd(layer) << std::endl;
    }
    if (NbDemePerCell > 1) {
        AOS << "Mean number of migrants interdeme : " << world.FindMeanNumOfMigrantsInterdeme()
            << std::endl;
        AOS << "Mean cohabitation time : " << world.FindMeanCohabitationTime() << std::endl;
    }
}

// Two-layer runs use the two-layer model matching the one-layer number given.
void mapToTwoLayerModel(TSettings& settings) {
    // Overwrites the setting in place: 5 becomes 22, 6 becomes 23, and any other value, 4
    // included, becomes 21. runWorld calls it after checkSettingsValues, so the checks judge the
    // number written in the file, not the mapped one.
    const int model = settings.getIntParameter("ChosenDemographicModel", true);
    int twoLayerModel = 21;
    if (model == 5) twoLayerModel = 22;
    if (model == 6) twoLayerModel = 23;
    my_string text;
    text = twoLayerModel;
    settings["ChosenDemographicModel"] = text;
}

// The samples and genes the genetic run left out, when it left any.
void reportLeftOutSamples(const World& world) {
    const TDemeCollection& demes = world.demes;
    // Writes nothing when no sample was left out. Otherwise it writes one summary line, to log and
    // console, from the counts the deme collection kept.
    if (demes.samplesLeftOut <= 0) return;
    const std::string text =
        std::to_string(demes.samplesLeftOut) + " of the " + std::to_string(demes.samplesInFile) +
        " samples of the sample file (" + std::to_string(demes.genesLeftOut) +
        " genes) were left out: outside the world, on water, in a missing layer or in a cell "
        "with fewer individuals than the sample size; see vastrid2.log for each.";
    AOS << text << std::endl;
    std::cout << text << std::endl;
}

// Steps from the constructed World to the end-of-run report (or, with
// checkOnly, to the check report). Returns the exit status.
int runWorld(World& world, const my_string& settingsName,
             const std::vector<std::string>& commandLine, bool checkOnly) {
    // fileName is set before reading, so the errors raised while reading or checking values can
    // name the file.
    world.Settings.fileName = settingsName;
    // count 0, no extra lines and keepPrevious 0 mean the file alone, with earlier entries
    // cleared. This read also sets NbDemePerCell and UsingBairdLattice, which the later steps use.
    world.Settings.readParameters(settingsName, 0, nullptr, 0);
    // An explicit RandomSeed is applied to ran3 before the random draw setting is started.
    if (world.Settings.parameterExists("RandomSeed")) {
        initialize_ran3_from_setting(world.Settings.getIntParameter("RandomSeed", true));
    }
    // The main stream is initialised as ever; under fast nothing draws from it.
    startRandomDraws(world.Settings);
    // Provenance is written before the value checks, so it is also written for a run the checks
    // then refuse.
    writeRunProvenance(commandLine, world.Settings);
    warnUnknownSettingsKeys(world.Settings);
    // Reports every bad value and then throws once; when it throws, no step below runs.
    checkSettingsValues(world.Settings);
    SummaryStatisticsFile::optionsOf(world.Settings);  // refuses a bad value before the run
    // The two-layer mapping comes after the value checks, so the checks see the model number the
    // user wrote.
    if (NbDemePerCell > 1) mapToTwoLayerModel(world.Settings);

    std::cout << "Building World ... ";
    if (!world.BuildWorld()) {
        std::cout << "\nERROR: Problem when constructing a World" << std::endl;
        AOS << "\nERROR: Problem when constructing a World" << std::endl;
        throw TException("Error with constructing a World.");
    }
    std::cout << "OK" << std::endl;

    RunCheckResult checks;
    if (!checkRunInputs(world, checks, !checkOnly)) {
        throw TException(my_string("The inputs named in the settings file '") + settingsName +
                         "' cannot make a run: see the messages above. Nothing was simulated.");
    }
    writeInputFileProvenance(world);
    // --check stops here. The inputs have been read and checked and the world built; no simulation
    // and no output file follow.
    if (checkOnly) {
        writeCheckReport(world, checks);
        return exit_status::kSuccess;
    }
    std::cout << "Simulating from '" << settingsName << "'" << std::endl;

    // Set just before simulating. The pointer stays valid while world lives, and runProgram's
    // unique_ptr keeps the World alive until runProgram returns.
    cell::_Settings = &world.Settings;
    int runSucceeded = 0;
    try {
        // An out-of-memory failure during simulation is caught here, not in runGuarded, so that it
        // also gets the "THE RUN FAILED" lines. checkOnly is false on this path, so kOutOfMemory
        // is the right status.
        runSucceeded = world.SimulateWorldBatch(1, false);
    } catch (const TOutOfMemory& e) {
        // Memory the machine had at the start is gone: said as every failure
        // after the world was built is said.
        report(e);
        AOS << "THE RUN FAILED: see the messages above." << std::endl;
        std::cout << "THE RUN FAILED: see vastrid2.log for the details." << std::endl;
        return exit_status::kOutOfMemory;
    }

    // Both reports are written even when the simulation failed, before the success test below.
    writeEndOfRunReport(world);
    reportLeftOutSamples(world);
    // An arrival list that names a wrong layer or a cell off land is an input
    // error: the run is not reported as a success.
    const int arrivalsWritten = world.ReadAndWriteArrivalCell();
    // A failed simulation or a refused arrival list both give kFailure. Only the success path
    // closes AOS and prints the final success line.
    if (!runSucceeded || !arrivalsWritten) {
        AOS << "THE RUN FAILED: see the messages above." << std::endl;
        std::cout << "THE RUN FAILED: see vastrid2.log for the details." << std::endl;
        return exit_status::kFailure;
    }
    AOS << "End of Program!!" << std::endl;
    AOS.close();
    std::cout << "ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!" << std::endl;
    return exit_status::kSuccess;
}

// Runs a mode; the errors it raises become their message and exit status.
template <class Mode>
int runGuarded(Mode mode, int outOfMemoryStatus = exit_status::kOutOfMemory) {
    // TOutOfMemory is caught first, so it gets its own status even where it is also a TException.
    // Any other throw gets the generic unhandled message.
    try {
        return mode();
    } catch (const TOutOfMemory& e) {
        report(e);
        return outOfMemoryStatus;
    } catch (const TException& e) {
        report(e);
        return exit_status::kFailure;
    } catch (...) {
        reportUnhandled();
        return exit_status::kFailure;
    }
}

}  // namespace

// Options are recognised only as the sole argument, except --stats, which takes any number of
// arguments after it, and --check, which needs exactly one settings name. No argument at all, -h
// or -H shows the help that waits. For example, "vastrid2 --check a.txt" gives argc 3 and
// checkOnly, while "vastrid2 a.txt b.txt" is refused as a wrong number of parameters.
int runProgram(int argc, char** argv) {
    if (argc == 1 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 ||
                                    std::strcmp(argv[1], "-H") == 0))) {
        showHelp();
        return exit_status::kSuccess;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        showLongHelp();
        return exit_status::kSuccess;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        showVersion();
        return exit_status::kSuccess;
    }
    if (argc == 2 && std::strcmp(argv[1], "--key-ranges") == 0) {
        writeKeyRanges(std::cout);
        return exit_status::kSuccess;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--stats") == 0) {
        // The arguments after --stats, from argv+2 to argv+argc, form the list; it is empty when
        // nothing follows.
        return runGuarded([&] { return runObservedStatistics({argv + 2, argv + argc}); });
    }
    const bool checkOnly = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc > 2 && !checkOnly) {
        report(TException("Wrong number of parameters. Type vastrid2 -h for usage."));
        return exit_status::kFailure;
    }
    // The settings name is the last argument: argv[1] for a plain run, argv[2] after --check. A
    // single unknown option such as "--foo" is therefore taken as a file name and fails the file
    // test.
    const char* settingsArgument = argv[argc - 1];
    const my_string settingsName(settingsArgument);
    const std::string problem = settingsFileProblem(settingsArgument);
    if (!problem.empty()) {
        report(unopenedSettingsFile(settingsArgument, problem));
        return exit_status::kFailure;
    }
    std::cout << "Reading inputfile '" << settingsName << "' ....." << std::endl;
    const std::vector<std::string> commandLine(argv, argv + argc);

    // The World is made inside the guarded lambda, so a failure in allocation or construction is
    // reported like any other error. The unique_ptr outlives the lambda, which keeps
    // cell::_Settings valid for the whole run.
    std::unique_ptr<World> world;
    return runGuarded([&] {
        world = std::make_unique<World>();
        return runWorld(*world, settingsName, commandLine, checkOnly);
    },
                      // --check answers 0 (the run can start) or 1 (it cannot).
                      checkOnly ? exit_status::kFailure : exit_status::kOutOfMemory);
}
