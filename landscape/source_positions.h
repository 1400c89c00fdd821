#pragma once
// The position check of the population sources: every source must stand on a
// land cell of the world, or its launch finds no cell and the run goes on
// without it. Checked before the first generation (and by a check of the
// inputs alone), so that a swapped latitude and longitude or a point in the sea
// is said at once, not found in the log after the run.

#include <string>
#include <vector>

class PopulationVector;
class TGridHeader;
class TWorldGrid;

struct SourcePositionProblem {
    int index = -1;  // position of the source in the list
    bool outsideWorld = false;
    bool startsTheRun = false;  // its expansion time is 0
    // Where the point falls, counted like the grid's rows and columns (from the
    // north-west corner, from 0); outside the world they lie beyond the grid.
    long long row = 0;
    long long column = 0;
    // The full warning: source, population file, record and line, position,
    // row and column, and the fix.
    std::string message;
    // A short form for the end-of-run list of the sources not launched.
    std::string summary;
};

// The sources of the list whose position is outside the world or on a position
// without a land cell, in list order. Reports nothing itself.
std::vector<SourcePositionProblem> findSourcePositionProblems(const PopulationVector& sources,
                                                              const TWorldGrid& grid,
                                                              const TGridHeader& header);

// Writes each problem's message on the console and in the log.
void reportSourcePositionProblems(const std::vector<SourcePositionProblem>& problems);

// True when some source starts the run (expansion time 0) and every such
// source has a problem: nobody would ever live in the world, since a later
// source takes its individuals from the other layer of its cell.
bool noStartingSourceCanBeLaunched(const PopulationVector& sources,
                                   const std::vector<SourcePositionProblem>& problems);

// The refusal of a run that no source can start, naming the population file.
std::string noStartingSourceMessage(const PopulationVector& sources);

// The lines that end a run in which some sources were not launched (empty
// when every source was launched).
std::vector<std::string> droppedSourcesSummary(const PopulationVector& sources,
                                               const std::vector<SourcePositionProblem>& problems);
