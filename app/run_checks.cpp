/*
 * Checks, before any generation, that a run can start, and writes the report of the check mode.
 * checkRunInputs runs the checks in order: the generation settings, the initial density data, the
 * source positions, the arrival cell list, the genetic inputs when NumGeneticSimulations is at
 * least 1, and the outputs. It stops at the first failure and fills RunCheckResult along the way.
 * writeCheckReport turns that result and the built world into a report of cells, history memory
 * and disk, free memory, outputs and samples. canCreateOutputFile and canCreateOutputFolder test
 * an output by making it and removing what they made.
 */
#include "app/run_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/random_draw_setting.h"
#include "coalescent/deme.h"
#include "history/backward_history.h"
#include "history/history_memory_plan.h"
#include "history/history_outlook.h"
#include "history/history_spill.h"
#include "demography/cell.h"
#include "demography/expansion_maps.h"
#include "demography/generation_settings.h"
#include "landscape/source_positions.h"
#include "history/state_db.h"
#include "foundations/log.h"
#include "foundations/memory_size.h"

namespace fs = std::filesystem;

namespace {

// A bare file name has an empty parent, and '.' stands for the working directory; e.g. 'out.txt'
// gives '.', and 'res/out.txt' gives 'res'.
std::string folderOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Free memory of the machine (MemAvailable of /proc/meminfo), 0 when unknown.
uint64_t availableMemory() {
    // Lines read as a name, a number in KiB and a unit; the rest of each line is skipped. A
    // missing file or key gives 0, which the report prints as unknown.
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    uint64_t kib = 0;
    std::string unit;
    while (meminfo >> name >> kib) {
        std::getline(meminfo, unit);
        if (name == "MemAvailable:") return kib * 1024u;
    }
    return 0;
}

// Resident memory of this process now (VmRSS), 0 when unknown.
uint64_t residentMemory() {
    std::ifstream status("/proc/self/status");
    std::string name;
    // Reads one word at a time. After a name that does not match, the rest of its line is dropped,
    // so only the first word of each line is compared.
    while (status >> name) {
        if (name == "VmRSS:") {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024u;
        }
        std::string rest;
        std::getline(status, rest);
    }
    return 0;
}

// Saturating addition: a sum past the 64-bit range stays at UINT64_MAX instead of wrapping round
// to a small number.
uint64_t sumOf(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The memory lines of the check: the most the run can take (the history and
// its copy under their limit, the world as built now, the genealogies' demes
// if every land cell were visited), the disk the history may need and the
// free disk of its folder.
void writeMemoryLines(World& world, const RunCheckResult& result, std::ostream& report) {
    TSettings& settings = world.Settings;
    const int endTime = settings.getIntParameter("EndTime", true);
    const bool shortMode =
        settings.parameterExists("AllowShortIntForNumberOfIndividuals") &&
        settings.getIntParameter("AllowShortIntForNumberOfIndividuals", true) == 1;
    const uint64_t landCells = static_cast<uint64_t>(world.grid.landCells.size());
    const int layers = NbDemePerCell;
    const HistoryMemoryPlan plan = planHistoryMemory(&settings);
    const uint64_t resident = StateDB::residentHistoryBytes(landCells, layers, endTime);
    const uint64_t widest = StateDB::widestRowsBytes(landCells, layers, endTime, shortMode);
    const uint64_t least = StateDB::leastHistoryBytes(landCells, layers, endTime);
    const uint64_t copy =
        result.geneticRun ? BackwardHistory::allowedBytes(landCells, layers, endTime) : 0;
    const bool limited = plan.limitBytes != UINT64_MAX;
    // The first bound is the resident part plus the widest rows plus the backward copy. It is
    // lowered to the expected cap and then to a set limit; e.g. 100 + 400 + 200 MiB gives 700, an
    // expected 300 gives 300, and a limit of 256 gives 256.
    uint64_t history = sumOf(sumOf(resident, widest), copy);
    // The history and its copy hold themselves to what they are expected to
    // take, with a margin.
    const HistoryOutlook outlook = world.foreseeHistory();
    // Lineages are genes in the file × chromosomes × simulations. Negative counts are clamped to 0
    // so that they cannot become huge unsigned values.
    const uint64_t lineages = static_cast<uint64_t>(std::max<int64_t>(0, result.genetics.genesInFile)) *
                              static_cast<uint64_t>(std::max(0, result.genetics.chromosomes)) *
                              static_cast<uint64_t>(std::max(0, settings.getIntParameter("NumGeneticSimulations", true)));
    const uint64_t expected = sumOf(
        history_outlook::historyCap(outlook, landCells, layers, endTime),
        result.geneticRun ? history_outlook::copyCap(outlook, landCells, layers, endTime, lineages) : 0);
    if (expected < history) history = expected;
    // A limit of UINT64_MAX means no limit, so the clamp applies only when a limit is set.
    if (limited && history > plan.limitBytes) history = plan.limitBytes;
    // The process's resident memory at this moment, which holds everything built so far. It is 0
    // when /proc cannot be read.
    const uint64_t worldBytes = residentMemory();
    // One deme plus eight pointers for each layer of each land cell; e.g. 1000 cells and 2 layers
    // give 2000 × (sizeof(TDeme) + 64) bytes on a 64-bit build.
    const uint64_t genealogies =
        result.geneticRun
            ? memory_size::product(memory_size::product(landCells, static_cast<uint64_t>(layers)),
                                   sizeof(TDeme) + 8 * sizeof(void*))
            : 0;
    // The run's other working memory (the genealogy's nodes, the outputs'
    // buffers, the allocator's slack), as measured on the examples.
    const uint64_t working = uint64_t{32} << 20;
    const uint64_t peak = sumOf(sumOf(sumOf(history, worldBytes), genealogies), working);
    report << "  peak memory: at most " << memory_size::describe(peak)
           << " of the program's own memory (history and backward copy "
           << memory_size::describe(history) << ", world " << memory_size::describe(worldBytes)
           << ", genealogies " << memory_size::describe(genealogies) << ", working memory "
           << memory_size::describe(working) << ")\n";
    report << "  history memory limit: "
           << (limited ? memory_size::describe(plan.limitBytes) : std::string("none")) << " ("
           << plan.limitOrigin << ")\n";
    // What the history keeps in memory at most, and what it is expected to
    // put on disk: the expected rows beyond that.
    const uint64_t inMemory =
        std::min(plan.limitBytes, history_outlook::historyCap(outlook, landCells, layers, endTime));
    // The disk line appears only when the resident part and the widest rows together could exceed
    // what stays in memory.
    if (inMemory != UINT64_MAX && sumOf(resident, widest) > inMemory) {
        const uint64_t rows = history_outlook::expectedRowBytes(outlook, landCells, layers, endTime);
        // Rows kept in memory are what remains of inMemory after the resident part, and the
        // expected disk is the expected rows beyond that. E.g. 500 MiB of rows, inMemory 300 and
        // resident 100 give 200 in memory and 300 on disk. Both subtractions stop at 0.
        const uint64_t rowsInMemory = inMemory > resident ? inMemory - resident : 0;
        const uint64_t expectedDisk = rows > rowsInMemory ? rows - rowsInMemory : 0;
        report << "  disk: at most " << memory_size::describe(widest) << " in '" << plan.folder
               << "' (HistoryFolder), ";
        if (outlook.known()) report << "about " << memory_size::describe(expectedDisk) << " expected, ";
        // The wording follows certainty: if the least history already exceeds memory, it will
        // spill; a known outlook with expected disk means an expected spill; anything else is only
        // a possibility.
        report << (least > inMemory           ? "the history will spill there"
                   : outlook.known() && expectedDisk > 0 ? "the history is expected to spill there"
                                              : "if the values outgrow the memory they may take")
               << "; the file is removed at the end of the run\n";
    }
    const uint64_t freeDisk = freeDiskBytes(plan.folder);
    report << "  free disk of HistoryFolder '" << plan.folder << "': "
           << (freeDisk == UINT64_MAX ? std::string("unknown") : memory_size::describe(freeDisk))
           << (folderIsInMemory(plan.folder) ? " (a file system kept in memory: what spills there "
                                               "takes memory)"
                                             : "")
           << "\n";
}

bool checkOutputs(World& world, RunCheckResult& result) {
    TSettings& settings = world.Settings;
    // Cleared first, so a second call keeps none of the outputs of an earlier one.
    result.outputs.clear();
    const my_string listName = settings.getParameter("ArrivalCellFile", true);
    // The arrival output is listed on every call, named from the ArrivalCellFile value by
    // arrivalOutputName.
    result.outputs.push_back({arrivalOutputName(listName).c_str(), "ArrivalCellFile"});
    const int layers = NbDemePerCell;
    std::string arrivalMap;
    // ArrivalMapFile is visited before FinalDensityMapFile, so arrivalMap is already set when the
    // clash is tested.
    for (const char* key : {"ArrivalMapFile", "FinalDensityMapFile"}) {
        if (!settings.parameterExists(key)) continue;
        const std::string name = settings.getParameter(key, true).c_str();
        if (std::string(key) == "ArrivalMapFile") {
            arrivalMap = name;
        } else if (name == arrivalMap) {
            reportLine("ERROR: ArrivalMapFile and FinalDensityMapFile both name the file '" + name +
                       "' in the settings file '" + settings.fileName.c_str() +
                       "': give each map a file of its own");
            return false;
        }
        // Each map key gives one map file per layer and a projection file beside each map; e.g. 2
        // layers give 4 outputs per key.
        for (int layer = 0; layer < layers; ++layer) {
            const std::string map = expansionMapFileName(name, layer, layers);
            result.outputs.push_back({map, key});
            result.outputs.push_back({projectionFileName(map), key});
        }
    }
    if (result.geneticRun) {
        // A path ending in '/' is tested as a folder by the loop below.
        result.outputs.push_back({result.genetics.outputDirectory, "SampleFile"});
    }
    bool allCreatable = true;
    // Every output is tested even after a failure, so one pass reports each output that cannot be
    // made.
    for (const auto& output : result.outputs) {
        std::string why;
        const std::string& path = output.first;
        const bool folder = !path.empty() && path.back() == '/';
        if (folder ? canCreateOutputFolder(path, why) : canCreateOutputFile(path, why)) continue;
        reportLine("ERROR: the output " + std::string(folder ? "folder '" : "file '") + path +
                   "' (from " + output.second + " in the settings file '" +
                   settings.fileName.c_str() + "') cannot be created: " + why);
        allCreatable = false;
    }
    return allCreatable;
}

}  // namespace

bool canCreateOutputFile(const std::string& path, std::string& why) {
    std::error_code error;
    // The error_code overload does not throw. A path whose status cannot be read is neither a
    // directory nor existing, so it takes the new-file branch.
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
        why = "it is a folder";
        return false;
    }
    if (fs::exists(status)) {
        // Append mode checks write access without truncating, so the existing contents stay as
        // they were.
        std::ofstream existing(path.c_str(), std::ios::out | std::ios::app);
        if (existing.is_open()) return true;
        why = std::string("the file exists and cannot be written (") + std::strerror(errno) + ")";
        return false;
    }
    const std::string folder = folderOf(path);
    // No folder is made here: a file whose folder is missing fails.
    if (!fs::is_directory(folder, error)) {
        why = "the folder '" + folder + "' does not exist";
        return false;
    }
    {
        // The probe is created empty and closed when the block ends, before it is removed.
        std::ofstream probe(path.c_str(), std::ios::out | std::ios::trunc);
        if (!probe.is_open()) {
            why = std::string(std::strerror(errno)) + " in the folder '" + folder + "'";
            return false;
        }
    }
    // Removal errors are ignored; the path did not exist before the probe made it.
    fs::remove(path, error);
    return true;
}

bool canCreateOutputFolder(const std::string& folder, std::string& why) {
    std::error_code error;
    // The missing folders, outermost first, to remove them again.
    std::vector<fs::path> made;
    fs::path walk = fs::path(folder);
    // A path ending in '/' has an empty filename, so the trailing separator is dropped: 'out/gen/'
    // becomes 'out/gen'.
    if (walk.has_filename() == false) walk = walk.parent_path();
    // Climbs until it reaches an existing ancestor, putting each missing folder at the front so
    // that made runs outermost first. E.g. with only 'out' existing, 'out/a/b' gives made =
    // [out/a, out/a/b].
    for (fs::path p = walk; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        made.insert(made.begin(), p);
    }
    for (const fs::path& p : made) {
        if (!fs::create_directory(p, error)) {
            why = "the folder '" + p.string() + "' cannot be made (" + error.message() + ")";
            // On failure, the folders made so far are removed innermost first. Removal of the
            // folders not yet made fails quietly, because errors are ignored.
            for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, error);
            return false;
        }
    }
    // Catches an existing path that is a file, not a folder.
    if (!fs::is_directory(walk, error)) {
        why = "'" + walk.string() + "' is not a folder";
        return false;
    }
    // A probe file inside the folder tests that files can be written there, and
    // canCreateOutputFile removes it again.
    const std::string probe = (walk / ".vastrid2_write_probe").string();
    const bool writable = canCreateOutputFile(probe, why);
    // Removing innermost first leaves each parent empty when its turn comes. Folders that existed
    // before are not in made and stay.
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, error);
    return writable;
}

bool checkRunInputs(World& world, RunCheckResult& result, bool quiet) {
    TSettings& settings = world.Settings;
    // discard() is reached only after every check passes; an early return leaves the capture as it
    // is, so the messages of a failure are not dropped.
    OutputCapture capture(quiet);

    // The checks run in this order, and the first failure returns false without running the later
    // ones.
    if (!generationSettingsUsable(settings.getIntParameter("EndTime", true),
                                  settings.getIntParameter("GenerationTime", true), settings)) {
        return false;
    }
    if (!world.ReadInitialDensityDataset_Multideme()) return false;
    // Every source inside the world and on land; a run that no source can start fails.
    const std::vector<SourcePositionProblem> sourceProblems = world.checkSourcePositions();
    reportSourcePositionProblems(sourceProblems);
    if (noStartingSourceCanBeLaunched(world.io.populations, sourceProblems)) {
        reportLine(noStartingSourceMessage(world.io.populations));
        return false;
    }

    if (!world.CheckArrivalCellList()) return false;

    // geneticRun must be set before checkOutputs, which adds the genetic output folder only for a
    // genetic run.
    result.geneticRun = settings.getIntParameter("NumGeneticSimulations", true) >= 1;
    if (result.geneticRun && !world.CheckGeneticInputs(result.genetics, !quiet)) return false;

    if (!checkOutputs(world, result)) return false;
    capture.discard();
    return true;
}

void writeCheckReport(World& world, const RunCheckResult& result) {
    std::ostringstream report;
    TSettings& settings = world.Settings;
    const int endTime = settings.getIntParameter("EndTime", true);
    report << "\nCHECK of the settings file '" << settings.fileName << "': the run can start.\n";
    const uint64_t landCells = static_cast<uint64_t>(world.grid.landCells.size());
    report << "  land cells: " << landCells << "\n";
    for (int layer = 0; layer < NbDemePerCell; ++layer) {
        int habitable = 0;
        for (const cell* c : world.grid.landCells) {
            // A cell counts in a layer when it exists, is above sea and has a positive K in that
            // layer.
            if (c != nullptr && c->aboveSea && c->states[layer].K > 0) ++habitable;
        }
        report << "  land cells with K > 0 at the start, layer " << layer << ": " << habitable
               << "\n";
    }
    report << randomDrawsCheckLine() << "\n";
    // Generations 0 to EndTime inclusive, so an EndTime of 100 stores 101.
    report << "  generations: 0 to " << endTime << " (" << endTime + 1 << " stored)\n";
    const bool shortMode =
        settings.parameterExists("AllowShortIntForNumberOfIndividuals") &&
        settings.getIntParameter("AllowShortIntForNumberOfIndividuals", true) == 1;
    const uint64_t least = StateDB::leastHistoryBytes(landCells, NbDemePerCell, endTime);
    const uint64_t dense = StateDB::historyBytes(landCells, NbDemePerCell, endTime, shortMode);
    report << "  history memory: " << memory_size::describe(least)
           << " before the first generation, growing as the packed values are stored (unpacked "
              "they would take "
           << memory_size::describe(dense) << ")\n";
    const HistoryOutlook outlook = world.foreseeHistory();
    // Without a known outlook, the expected-history line is left out.
    if (outlook.known()) {
        report << "  history expected: about "
               << memory_size::describe(history_outlook::expectedRowBytes(outlook, landCells,
                                                                          NbDemePerCell, endTime))
               << " of packed values (foreseen from the cells the sources reach and the model); "
                  "up to "
               << memory_size::describe(
                      std::min({history_outlook::historyCap(outlook, landCells, NbDemePerCell, endTime),
                                planHistoryMemory(&settings).limitBytes,
                                StateDB::residentHistoryBytes(landCells, NbDemePerCell, endTime) +
                                    StateDB::widestRowsBytes(landCells, NbDemePerCell, endTime,
                                                             shortMode)}))
               << " of the history stay in memory, the rest goes to HistoryFolder\n";
    }
    if (result.geneticRun) {
        report << "  backward copy of the history for the genealogies: at most "
               << memory_size::describe(
                      BackwardHistory::allowedBytes(landCells, NbDemePerCell, endTime))
               << " more, filled as the history is written or as the genealogies first read it\n";
    }
    writeMemoryLines(world, result, report);
    const uint64_t available = availableMemory();
    // A 0 from availableMemory prints as unknown.
    report << "  free memory of this machine (MemAvailable): "
           << (available > 0 ? memory_size::describe(available) : std::string("unknown")) << "\n";
    for (const auto& output : result.outputs) {
        report << "  output (" << output.second << "): " << output.first << "\n";
    }
    if (result.geneticRun) {
        const World::GeneticInputCheck& g = result.genetics;
        report << "  genetic outputs: " << g.outputDirectory << g.outputStem << "_*\n";
        // Usable samples are those in the file minus those left out; e.g. 50 in the file with 3
        // left out gives 47 of 50.
        report << "  samples: " << g.samplesInFile - g.samplesLeftOut << " of " << g.samplesInFile
               << " usable; " << g.samplesLeftOut << " left out (" << g.genesLeftOut
               << " genes) outside the world, on water or in a missing layer; a sample whose "
                  "cell holds fewer individuals than its size at generation "
               << endTime << " is left out at the end of the run\n";
    } else {
        report << "  no genetic simulation (NumGeneticSimulations < 1)\n";
    }
    report << "Nothing was simulated and no output file was written.";
    // The whole report is built in a string first and written as one reportLine.
    reportLine(report.str());
}
