#pragma once
// Everything a run will need, checked once the world is built and before the
// first generation: the population sources, the arrival list, the genetic
// parameter and sample files, and that every output file and the genetic
// output folder can be made. A failure stops the run before the long work.
// The same checks, with a report, make `vastrid2 --check`.

#include <cstdint>
#include <string>
#include <vector>

#include "app/world.h"

struct RunCheckResult {
    bool geneticRun = false;
    World::GeneticInputCheck genetics;
    // Every output file of the run (folders end with "/"), with its settings key.
    std::vector<std::pair<std::string, std::string>> outputs;
};

// True when the run can start. The messages of a failure are on the console
// and in the log. When quiet, the checks' routine log lines and console lines
// are dropped on success (the run's own reads write them again later).
bool checkRunInputs(World& world, RunCheckResult& result, bool quiet);

// The report of `vastrid2 --check`, to the console and the log.
void writeCheckReport(World& world, const RunCheckResult& result);

// Whether a file can be made at path without leaving anything behind: an
// existing file is opened for appending and left as it was, a new one is made
// and removed. why says what stands in the way.
bool canCreateOutputFile(const std::string& path, std::string& why);
// The same for a folder and a file inside it: missing folders are made and removed.
bool canCreateOutputFolder(const std::string& folder, std::string& why);
