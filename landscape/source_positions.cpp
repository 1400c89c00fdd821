// Which population sources stand outside the world or off land, said before
// the first generation and again at the end of the run.

#include "landscape/source_positions.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "app/world.h"
#include "foundations/log.h"
#include "landscape/grid_header.h"
#include "landscape/population_source.h"
#include "landscape/world_grid.h"

namespace {

// Where a point falls, counted like the grid's rows and columns, also beyond
// the grid; false when the point is not a finite number or too far to count.
bool rowAndColumnOf(const TGridHeader& header, double x, double y, long long& row,
                    long long& column) {
    // The negated test refuses a cell size of zero, a negative one and NaN alike; each would make
    // the divisions below meaningless.
    if (!(header.cellsize > 0.0)) return false;
    const double rowsFromSouth = std::floor((y - header.yllcorner) / header.cellsize);
    const double columnsFromWest = std::floor((x - header.xllcorner) / header.cellsize);
    // Beyond this distance, or for a NaN or infinite coordinate, the casts to long long below
    // would not be defined, so no row and column are given.
    constexpr double kFar = 1e15;
    if (!(std::fabs(rowsFromSouth) < kFar) || !(std::fabs(columnsFromWest) < kFar)) return false;
    // Rows count from the north edge. With yllcorner 0, cellsize 1 and 10 rows, y = 12.5 is 12
    // rows from the south, giving row 10 - 1 - 12 = -3, north of the grid. Likewise x = -0.5 gives
    // column -1.
    row = header.nrows - 1 - static_cast<long long>(rowsFromSouth);
    column = static_cast<long long>(columnsFromWest);
    return true;
}

// The land cell at (x, y), if any.
bool landCellAt(const TWorldGrid& grid, const TGridHeader& header, double x, double y, int& row,
                int& column) {
    if (!header.pointToCell(x, y, row, column)) return false;
    // A position whose matrix entry holds no cell is not land.
    return grid.atOrNull(row, column) != nullptr;
}

std::string sourceOrigin(const PopulationSource& source, const my_string& fileName) {
    std::ostringstream text;
    text << "'" << source.name << "' (";
    if (source.recordNumber > 0) text << "record " << source.recordNumber;
    if (source.lineNumber > 0) text << ", line " << source.lineNumber;
    text << " of the population file '" << fileName << "')";
    return text.str();
}

std::string shortOrigin(const PopulationSource& source) {
    std::ostringstream text;
    text << "'" << source.name << "'";
    if (source.recordNumber > 0) {
        text << " (record " << source.recordNumber;
        if (source.lineNumber > 0) text << ", line " << source.lineNumber;
        text << ")";
    }
    return text.str();
}

}  // namespace

std::vector<SourcePositionProblem> findSourcePositionProblems(const PopulationVector& sources,
                                                              const TWorldGrid& grid,
                                                              const TGridHeader& header) {
    std::vector<SourcePositionProblem> problems;
    for (int i = 0; i < sources.count(); ++i) {
        const PopulationSource& source = sources.at(i);
        const double x = source.longitude;
        const double y = source.latitude;
        int row = -1;
        int column = -1;
        // A source on land adds nothing, so the result holds only problems, each carrying the
        // source's index in the list.
        if (landCellAt(grid, header, x, y, row, column)) continue;

        SourcePositionProblem problem;
        problem.index = i;
        problem.startsTheRun = source.expansionTime == 0;
        // Outside the world, the row and column are kept only when rowAndColumnOf succeeds;
        // otherwise they stay at their default of 0.
        problem.outsideWorld = !header.containsPoint(x, y);
        std::ostringstream text;
        std::ostringstream summary;
        text << "WARNING: the population source " << sourceOrigin(source, sources.fileName())
             << " at latitude (y) " << source.latitude << ", longitude (x) " << source.longitude;
        summary << shortOrigin(source) << ": ";
        if (problem.outsideWorld) {
            text << " lies outside the world (x " << header.xllcorner << " to " << header.xurcorner
                 << ", y " << header.yllcorner << " to " << header.yurcorner << ")";
            if (rowAndColumnOf(header, x, y, problem.row, problem.column)) {
                text << ": it would fall in row " << problem.row << ", column " << problem.column
                     << " of a grid of " << header.nrows << " rows and " << header.ncols
                     << " columns";
            }
            summary << "outside the world";
        } else {
            problem.row = row;
            problem.column = column;
            text << " falls in row " << row << ", column " << column << ", which is not land";
            summary << "row " << row << ", column " << column << " is not land";
        }
        text << "; it will not be launched.";
        int swappedRow = -1;
        int swappedColumn = -1;
        // x and y are passed exchanged here. If a source read the other way round would stand on
        // land, it gets a hint about the file's order instead of a general one.
        if (landCellAt(grid, header, y, x, swappedRow, swappedColumn)) {
            text << " With latitude and longitude swapped it would stand on the land cell at row "
                 << swappedRow << ", column " << swappedColumn
                 << ": the file gives the latitude (y) first, then the longitude (x).";
        } else if (problem.outsideWorld) {
            text << " Give the latitude (y) first, then the longitude (x), in the units of the "
                    "maps.";
        } else {
            text << " Move it onto a land cell.";
        }
        problem.message = text.str();
        problem.summary = summary.str();
        problems.push_back(problem);
    }
    return problems;
}

void reportSourcePositionProblems(const std::vector<SourcePositionProblem>& problems) {
    for (const SourcePositionProblem& problem : problems) {
        AOS << problem.message << std::endl;
        // Each message goes to the log and to standard output, in list order.
        std::cout << problem.message << std::endl;
    }
}

bool noStartingSourceCanBeLaunched(const PopulationVector& sources,
                                   const std::vector<SourcePositionProblem>& problems) {
    int starting = 0;
    for (int i = 0; i < sources.count(); ++i) {
        if (sources.at(i).expansionTime == 0) ++starting;
    }
    int startingWithProblem = 0;
    for (const SourcePositionProblem& problem : problems) {
        if (problem.startsTheRun) ++startingWithProblem;
    }
    // Returns false when no source starts the run, even if there are problems. It returns true
    // only when every starting source has a problem, e.g. two starting sources that both lie off
    // land.
    return starting > 0 && startingWithProblem == starting;
}

std::string noStartingSourceMessage(const PopulationVector& sources) {
    return "ERROR: no population source that starts the run (expansion time 0) stands on a "
           "land cell of the world, so the simulation would run on an empty world; correct "
           "their positions in the population file '" +
           std::string(sources.fileName().c_str()) + "' (see the warnings above)";
}

std::vector<std::string> droppedSourcesSummary(const PopulationVector& sources,
                                               const std::vector<SourcePositionProblem>& problems) {
    std::vector<std::string> lines;
    // With no problems there are no lines, and nothing is written at the end of the run.
    if (problems.empty()) return lines;
    std::ostringstream head;
    // Example: "WARNING: 2 of the 5 population sources of the population file 'pop.txt' were not
    // launched:", followed by one indented summary per problem.
    head << "WARNING: " << problems.size() << " of the " << sources.count()
         << " population sources of the population file '" << sources.fileName()
         << "' were not launched:";
    lines.push_back(head.str());
    for (const SourcePositionProblem& problem : problems) {
        lines.push_back("  " + problem.summary);
    }
    return lines;
}

std::vector<SourcePositionProblem> World::checkSourcePositions() {
    // Checks the world's own population list, grid and header, which is the list the run launches.
    return findSourcePositionProblems(io.populations, grid, Settings.worldGridHeader);
}
