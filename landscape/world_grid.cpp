// The world grid: cells of the matrix, the land test, neighbour links, coasts,
// and the initial carrying capacity and friction of every land cell.

#include "landscape/world_grid.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "app/world.h"
#include "demography/cell.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "landscape/grid_header.h"

// The land test moves cells by assignment into their own block.
static_assert(std::is_copy_assignable<cell>::value || std::is_move_assignable<cell>::value,
              "cells are relocated by assignment when the land is defined");

// ---------------------------------------------------------------------------
// TWorldGrid: storage of the cells

TWorldGrid::~TWorldGrid() {
    // The vectors and the cell block are freed together, so a grid destroyed at any stage leaves
    // no cells behind.
    release();
}

void TWorldGrid::adoptBlock(cell* block, size_t count) {
    // The previous block is deleted before the new one is taken, and adopting nullptr (as release
    // does) just frees it. Any cell pointer into the old block is invalid afterwards.
    delete[] cellBlock_;
    cellBlock_ = block;
    cellBlockSize_ = count;
}

void TWorldGrid::release() {
    // Swapping with empty vectors gives their memory back, whereas clear would keep the capacity
    // reserved.
    std::vector<cell*>().swap(landCells);
    std::vector<cell*>().swap(matrix);
    std::vector<float>().swap(roughnessMatrix);
    adoptBlock(nullptr, 0);
    nrows = 0;
    ncols = 0;
    totalCells = 0;
    removedCells = 0;
    instantiatedCells = 0;
}

void TWorldGrid::allocateAll(int rowCount, int columnCount) {
    // Releasing first means a failed allocation leaves an empty grid, not the old one.
    release();
    const size_t count = static_cast<size_t>(rowCount) * static_cast<size_t>(columnCount);
    try {
        matrix.assign(count, nullptr);
        // If either allocation throws, everything is released and bad_alloc passes on to the
        // caller, with nrows and ncols still 0.
        adoptBlock(new cell[count], count);
    } catch (const std::bad_alloc&) {
        release();
        throw;
    }
    nrows = rowCount;
    ncols = columnCount;
    size_t index = 0;
    for (int row = 0; row < rowCount; ++row) {
        // Cells are laid out row by row: row r, column c sits at index r * columnCount + c in both
        // the block and the matrix. With 4 columns, row 2, column 1 is index 9.
        for (int column = 0; column < columnCount; ++column, ++index) {
            cell& created = cellBlock_[index];
            created.init();
            // AssignNeighborCells later compares these coordinates with the cell's place in the
            // matrix.
            created.row = row;
            created.column = column;
            matrix[index] = &created;
        }
    }
}

// landMask must have one entry per matrix position. A position that has no cell counts as removed
// whatever its mask says.
int TWorldGrid::keepLand(const std::vector<char>& landMask) {
    size_t landCount = 0;
    for (size_t i = 0; i < matrix.size(); ++i) {
        // The land cells are counted first, so their new block holds exactly that many cells.
        if (matrix[i] != nullptr && landMask[i]) ++landCount;
    }
    // Without memory for a block of their own, the land cells stay where they
    // are; the other cells of the block are then merely unreferenced.
    cell* landBlock = new (std::nothrow) cell[landCount];

    std::vector<cell*>().swap(landCells);
    landCells.reserve(landCount);
    int removed = 0;
    size_t next = 0;
    for (size_t i = 0; i < matrix.size(); ++i) {
        if (matrix[i] == nullptr) {
            ++removed;
            continue;
        }
        if (!landMask[i]) {
            matrix[i] = nullptr;
            ++removed;
            continue;
        }
        if (landBlock != nullptr) {
            // The cell is moved into the new block, and its matrix entry is then pointed at the
            // new copy before adoptBlock frees the old block.
            landBlock[next] = std::move(*matrix[i]);
            matrix[i] = &landBlock[next];
            ++next;
        }
        // landCells comes out in matrix order, that is, row by row.
        landCells.push_back(matrix[i]);
    }
    // Adopting the new block frees the old one, non-land cells included. Example: 100 positions
    // with 30 masked off return 30 removed and leave 70 cells in a block of 70.
    if (landBlock != nullptr) adoptBlock(landBlock, landCount);
    return removed;
}

// ---------------------------------------------------------------------------
// Helpers of the World operations

namespace {

my_string toText(const std::ostringstream& text) {
    return my_string(text.str().c_str());
}

void reportToConsoleAndLog(const my_string& message) {
    std::cout << message << std::endl;
    AOS << message << std::endl;
}

[[noreturn]] void internalError(const std::string& what) {
    throw TException(my_string(("internal error, please report: " + what).c_str()));
}

void checkLayer(const int& layer) {
    // A layer must exist both among the cell's states and in this run. With two demes per cell, 0
    // and 1 pass and 2 raises an internal error.
    if (layer < 0 || layer >= cell::kMaxLayers || layer >= NbDemePerCell) {
        internalError("layer " + std::to_string(layer) + " does not exist");
    }
}

template <class Entry>
const std::vector<Entry>& tableOfLayer(const std::vector<std::vector<Entry>>& tables,
                                       const int& layer, const char* name) {
    // A table shorter than kVegetationClassCount is refused here, so any index that tableIndexOf
    // accepts lies within the table returned.
    if (static_cast<size_t>(layer) >= tables.size() ||
        tables[static_cast<size_t>(layer)].size() < static_cast<size_t>(kVegetationClassCount)) {
        internalError(std::string("the ") + name + " table of layer " + std::to_string(layer) +
                      " is not allocated");
    }
    return tables[static_cast<size_t>(layer)];
}

// The vegetation class of a land cell as an index of the conversion tables; a
// class outside the tables stops the build, naming the map it came from.
int tableIndexOf(World& world, const cell& land) {
    const int vegetationClass = world.vegetationClassOf(land);
    if (vegetationClass >= 0 && vegetationClass < kVegetationClassCount) return vegetationClass;
    // The map named in the error follows the same LGM or present choice that vegetationClassOf
    // made.
    const char* key = world.Settings.lgmVegetation ? "LGMVegetationFile" : "PresVegetationFile";
    std::ostringstream text;
    text << "The vegetation class " << vegetationClass << " of the land cell at row " << land.row
         << ", column " << land.column << " of the map '" << world.Settings.getParameter(key, false)
         << "' (" << key << ") lies outside the classes 0 to " << kVegetationClassCount - 1
         << " of the conversion tables.";
    throw TException(toText(text));
}

// Free memory (RAM and swap) in bytes, or 0 when the system does not say.
uint64_t availableMemoryBytes() {
    // Without /proc/meminfo the stream fails, the loop never runs and 0 is returned, which the
    // caller reads as unknown.
    std::ifstream meminfo("/proc/meminfo");
    uint64_t totalKiB = 0;
    bool known = false;
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        uint64_t kib = 0;
        // Each line reads as a name and a value in KiB. Lines whose first two fields do not parse
        // are skipped.
        if (!(fields >> name >> kib)) continue;
        if (name == "MemAvailable:" || name == "SwapFree:") {
            totalKiB += kib;
            known = true;
        }
    }
    // The values are in KiB: 2,000,000 KiB available plus 1,000,000 KiB of free swap give
    // 3,072,000,000 bytes.
    return known ? totalKiB * 1024u : 0u;
}

// Refuses, with a message giving the grid size, a grid that has no position,
// more positions than the cell counts hold, or cells that cannot fit in memory.
bool gridSizeIsAcceptable(World& world) {
    const int64_t rows = world.nrows;
    const int64_t columns = world.ncols;
    const int64_t positions = rows * columns;  // both are 32-bit: no overflow here
    // Each position costs one cell plus one matrix pointer. A 1000 by 1000 grid whose cell took
    // 200 bytes, with 8-byte pointers, needs 208,000,000 bytes, shown as 198 MiB.
    const uint64_t bytes =
        positions > 0 ? static_cast<uint64_t>(positions) * (sizeof(cell) + sizeof(cell*)) : 0u;
    const uint64_t available = availableMemoryBytes();
    const uint64_t addressable = static_cast<uint64_t>(PTRDIFF_MAX);

    std::ostringstream reason;
    if (rows <= 0 || columns <= 0) {
        reason << "a grid needs at least one row and one column";
    } else if (positions > INT32_MAX) {
        reason << "more than " << INT32_MAX << " cells cannot be counted";
    } else if (bytes > addressable || (available > 0 && bytes > available)) {
        // Shifting right by 20 converts bytes to MiB, rounding down.
        reason << "its cells need " << (bytes >> 20) << " MiB of memory, but only "
               << ((available > 0 && available < addressable ? available : addressable) >> 20)
               << " MiB are available";
    } else {
        return true;
    }
    std::ostringstream text;
    text << "      ERROR: {World::AllocateCells()} [the grid of the map '"
         << world.Settings.getParameter("PresVegetationFile", false)
         << "' (PresVegetationFile) has " << rows << " rows and " << columns << " columns ("
         << positions << " cells): " << reason.str() << "]";
    reportToConsoleAndLog(toText(text));
    return false;
}

// The table entry a cell's value came from, when it did: the value of the
// cell's class in the layer's table equals the cell's value. Empty otherwise
// (a value the climate gave, or one scaled before).
std::string tableOrigin(World& world, const cell& land, const int& layer, double value,
                        bool friction) {
    const int vegetationClass = world.vegetationClassOf(land);
    const size_t at = static_cast<size_t>(layer);
    if (vegetationClass < 0 || vegetationClass >= kVegetationClassCount) return std::string();
    double entry = 0.0;
    if (friction) {
        if (at >= world.tables.Veg2F.size()) return std::string();
        entry = world.tables.Veg2F[at][static_cast<size_t>(vegetationClass)];
    } else {
        if (at >= world.tables.Veg2K.size()) return std::string();
        entry = world.tables.Veg2K[at][static_cast<size_t>(vegetationClass)];
    }
    // The comparison is exact. A value already changed by an earlier scaling no longer matches its
    // entry, so no origin is given for it.
    if (entry != value) return std::string();
    // Layer 0 uses the first table file's key, and every other layer uses the _P2_ key.
    const char* key = friction ? (layer == 0 ? "Veg2FFile" : "Veg2F_P2_File")
                               : (layer == 0 ? "Veg2KFile" : "Veg2K_P2_File");
    std::ostringstream text;
    text << "The " << (friction ? "friction" : "carrying capacity") << " ";
    if (friction) {
        text << value;
    } else {
        text << static_cast<long long>(value);
    }
    text << " of the vegetation class " << vegetationClass << " in the table '"
         << world.Settings.getParameter(key, false) << "' (" << key << ")";
    return text.str();
}

// Scales F, then K, of every land cell that selects picks, by the factors the
// settings hold under the two keys (each optional), in double precision.
// A product outside the range of its type is refused with a message that
// leads with the table entry the value came from, when it came from one.
template <class Selection>
void scaleKandF(World& world, const int& layer, const char* frictionKey, const char* capacityKey,
                Selection selects) {
    // refuse always throws, so the value it was called for is never written.
    const auto refuse = [&](const char* key, double factor, const cell& land, double value,
                            bool friction) {
        const std::string origin = tableOrigin(world, land, layer, value, friction);
        std::ostringstream text;
        if (!origin.empty()) {
            text << origin << ", multiplied by " << key << " = " << factor
                 << " in the settings file '" << world.Settings.fileName << "' for the cell at row "
                 << land.row << ", column " << land.column << ", gives " << factor * value
                 << ", outside the range of " << (friction ? "a float" : "a 32-bit integer")
                 << ": lower the value in the table or the factor";
        } else {
            text << key << " = " << factor << " in the settings file '" << world.Settings.fileName
                 << "' makes the value " << value << " of the cell at row " << land.row
                 << ", column " << land.column << " leave the range of its type";
        }
        throw TException(toText(text));
    };
    // A missing key skips that part. F is scaled before K, so a refusal on K leaves F already
    // scaled.
    if (world.Settings.parameterExists(frictionKey)) {
        const double factor = world.Settings.getdoubleParameter(frictionKey, true);
        for (cell* land : world.grid.landCells) {
            if (!selects(*land)) continue;
            float& friction = land->states[layer].F;
            const double product = factor * static_cast<double>(friction);
            // A finite product beyond FLT_MAX is refused: a friction of 1e30 times a factor of
            // 1e10 gives 1e40.
            if (std::isfinite(product) && std::fabs(product) > FLT_MAX) {
                refuse(frictionKey, factor, *land, friction, true);
            }
            friction = static_cast<float>(product);
        }
    }
    if (world.Settings.parameterExists(capacityKey)) {
        const double factor = world.Settings.getdoubleParameter(capacityKey, true);
        for (cell* land : world.grid.landCells) {
            if (!selects(*land)) continue;
            int& capacity = land->states[layer].K;
            const double product = factor * static_cast<double>(capacity);
            // Truncation toward zero; the comparison also refuses NaN.
            if (!(product > static_cast<double>(INT_MIN) - 1.0 &&
                  product < static_cast<double>(INT_MAX) + 1.0)) {
                refuse(capacityKey, factor, *land, capacity, false);
            }
            capacity = static_cast<int>(product);
        }
    }
}

// The message of a refused factor (or of a factor that is not a finite
// number) on the console and in the log, before the operation's own log line.
void reportScalingFailure(const TException& e) {
    // This prints the message itself; the caller's log line about the failed operation follows it.
    reportToConsoleAndLog(e.message());
}

}  // namespace

// ---------------------------------------------------------------------------
// World operations on the grid

int World::vegetationClassOf(const cell& c) const {
    // Each cell keeps both vegetation classes. This setting decides which one the land test and
    // every table lookup use.
    return Settings.lgmVegetation ? c.lgmVegetation : c.presentVegetation;
}

int World::AllocateCells() {
    AOS << "num_row: " << nrows << "\n";
    // The old grid is released before the size check, so a refused size leaves no grid at all.
    grid.release();
    if (!gridSizeIsAcceptable(*this)) {
        AOS << "      ERROR: {World::AllocateCells()} [unable to allocate {World::WorldMatrix}]"
            << std::endl;
        return 0;
    }
    // Set before the cells are created: cell::init copies the world size.
    cell::_world_x_size = nrows;
    cell::_world_y_size = ncols;
    try {
        grid.allocateAll(nrows, ncols);
    } catch (const std::bad_alloc&) {
        // allocateAll has already released everything on failure, so only the total needs
        // resetting.
        grid.totalCells = 0;
        AOS << "      ERROR: {World::AllocateCells()} [unable to allocate {World::WorldMatrix}]"
            << std::endl;
        return 0;
    }
    // This cannot overflow, because gridSizeIsAcceptable refuses any grid with more than INT32_MAX
    // positions.
    grid.totalCells = nrows * ncols;

    cell::_Current_time = 0;
    cell::_Settings = &Settings;
    cell::_States = history;
    cell::_Current_RealBP_time = Settings.getIntParameter("RealBPTime", false);
    cell::delete_m_vector();
    return 1;
}

int World::DefineLands() {
    grid.removedCells = 0;
    const bool hasAltitude = Settings.parameterExists("AltitudeTopoFile");
    const bool hasRoughness = Settings.parameterExists("RoughnessTopoFile");
    const float noLandValue = static_cast<float>(NO_LAND);

    std::vector<char> landMask(grid.matrix.size(), 0);
    for (size_t i = 0; i < grid.matrix.size(); ++i) {
        const cell* candidate = grid.matrix[i];
        if (candidate == nullptr) continue;
        // A cell is land when its vegetation class is not NO_LAND and, for each altitude or
        // roughness map that is set, its value there is not NO_LAND either. A map that is not set
        // imposes nothing.
        landMask[i] = vegetationClassOf(*candidate) != NO_LAND &&
                      (!hasAltitude || candidate->altitude != noLandValue) &&
                      (!hasRoughness || candidate->roughness != noLandValue);
    }
    // keepLand may relocate the land cells, so cell pointers taken before this call are not used
    // after it.
    grid.removedCells = grid.keepLand(landMask);
    // Example: 100 positions with 30 removed give 70 instantiated cells.
    grid.instantiatedCells = grid.totalCells - grid.removedCells;
    return 1;
}

int World::AssignNeighborCells() {
    for (int row = 0; row < grid.nrows; ++row) {
        for (int column = 0; column < grid.ncols; ++column) {
            cell* here = grid.at(row, column);
            // A position with no cell gets no links.
            if (here == nullptr) continue;
            if (here->row != row || here->column != column) {
                // A mismatch is only logged, and the links are still set from the loop's own row
                // and column.
                AOS << "Coordinates different" << std::endl;
            }
            // Rows count from the north edge, so north is row - 1 and south is row + 1. A null
            // link counts in AssignIsCoastToCells as a missing neighbour.
            here->east = grid.atOrNull(row, column + 1);
            here->west = grid.atOrNull(row, column - 1);
            here->north = grid.atOrNull(row - 1, column);
            here->south = grid.atOrNull(row + 1, column);
            here->northWest = grid.atOrNull(row - 1, column - 1);
            here->northEast = grid.atOrNull(row - 1, column + 1);
            here->southWest = grid.atOrNull(row + 1, column - 1);
            here->southEast = grid.atOrNull(row + 1, column + 1);
        }
    }
    return 1;
}

int World::AssignIsCoastToCells() {
    const int lastRow = grid.nrows - 1;
    const int lastColumn = grid.ncols - 1;
    for (cell* land : grid.landCells) {
        land->isCoast = false;
        // The flag is reset first, so every call starts fresh; only cells above the sea can become
        // coasts.
        if (!land->aboveSea) continue;
        const int r = land->row;
        const int c = land->column;
        // A missing neighbour counts as water away from the map's edges; the
        // bounds differ from side to side and are kept exactly as they are.
        const bool eastWater = 0 < r && r < lastRow && c < grid.ncols - 2;
        const bool westWater = 0 < r && r < lastRow && c > 1;
        const bool northWater = r > 1 && 0 < c && c < lastColumn;
        const bool otherWater = r < grid.nrows - 2 && 0 < c && c < lastColumn;
        const cell* const neighbours[8] = {land->east,      land->west,      land->north,
                                           land->south,     land->northWest, land->northEast,
                                           land->southWest, land->southEast};
        const bool missingIsWater[8] = {eastWater,  westWater,  northWater, otherWater,
                                        otherWater, otherWater, otherWater, otherWater};
        for (int slot = 0; slot < 8; ++slot) {
            const cell* neighbour = neighbours[slot];
            // A cell is a coast when a neighbour that exists lies below the sea, or when a missing
            // neighbour's slot counts as water. In a 10 by 10 grid, a cell in row 0 with no east
            // neighbour is not made a coast by that slot.
            if (neighbour != nullptr ? !neighbour->aboveSea : missingIsWater[slot]) {
                land->isCoast = true;
            }
        }
    }
    return 1;
}

int World::computeInitialFNonStochastic(const int& layer) {
    const bool hasChoice = Settings.parameterExists("FrictionChoice");
    const bool hasRoughness = Settings.parameterExists("RoughnessTopoFile");
    const bool hasFrictionTable = Settings.parameterExists("Veg2FFile");
    const int choice = hasChoice ? Settings.getIntParameter("FrictionChoice", true) : 0;

    // The settings are all checked before any cell is written, and each refusal raises TException.
    if (!hasChoice && (hasRoughness || hasFrictionTable)) {
        throw TException(
            "FrictionChoice has not been defined in the settings file, but at least one of the "
            "friction files (RoughnessTopoFile and/or Veg2FFile) has been defined");
    }
    if (hasChoice) {
        if (choice == 0 && !hasFrictionTable) {
            throw TException(
                "FrictionChoice=0 has been defined in the settings file so that Veg2FFile needs "
                "to be defined, but the latter is not");
        }
        if (choice == 1 && !hasRoughness) {
            throw TException(
                "FrictionChoice=1 has been defined in the settings file so that "
                "RoughnessTopoFile needs to be defined, but the latter is not");
        }
        if (choice == 2 && (!hasRoughness || !hasFrictionTable)) {
            throw TException(
                "FrictionChoice=2 has been defined in the settings file so that "
                "RoughnessTopoFile AND Veg2FFile needs to be defined, but at least one of the "
                "latter is not defined");
        }
        // The range check comes last, so a choice of 3 reaches it after passing the three tests
        // above, none of which matches it.
        if (choice < 0 || choice > 2) {
            throw TException("The value for FrictionChoice is not allowed. It should be 0, 1 or 2");
        }
    }
    checkLayer(layer);

    if (!hasChoice) {
        // With neither FrictionChoice nor friction files, every land cell gets F = 0.5 and no
        // roughness matrix is built.
        for (cell* land : grid.landCells) land->states[layer].F = 0.5f;
        return 1;
    }

    const bool usesRoughness = choice == 1 || choice == 2;
    if (usesRoughness) {
        try {
            // The roughness matrix covers every position in the matrix's row-major order.
            // Positions without land stay 0.
            grid.roughnessMatrix.assign(grid.matrix.size(), 0.0f);
        } catch (const std::bad_alloc&) {
            std::vector<float>().swap(grid.roughnessMatrix);
            throw TException(
                "World::computeInitialFNonStochastic(const int& no_deme)} [problem with matrix "
                "allocation]");
        }
    }
    // Choice 1 uses no table, so no friction table is required for it.
    const std::vector<float>* frictionTable =
        choice == 1 ? nullptr : &tableOfLayer(tables.Veg2F, layer, "friction");

    for (cell* land : grid.landCells) {
        // The absolute roughness is used, both for F and in the roughness matrix.
        const float roughness = std::fabs(land->roughness);
        float& friction = land->states[layer].F;
        if (usesRoughness) {
            grid.roughnessMatrix[static_cast<size_t>(land->row) * static_cast<size_t>(grid.ncols) +
                                 static_cast<size_t>(land->column)] = roughness;
        }
        if (choice == 1) {
            friction = roughness;
            continue;
        }
        const float tableFriction =
            (*frictionTable)[static_cast<size_t>(tableIndexOf(*this, *land))];
        // Choice 0 takes the table value, and choice 2 takes the mean of table and roughness: 0.4
        // and 0.8 give 0.6.
        friction = choice == 0 ? tableFriction : (tableFriction + roughness) * 0.5f;
    }
    if (frictionTable != nullptr) warnAboutLandClassesWithoutValue(*this, layer, true, false);

    // The roughness matrix is kept only in an LGM vegetation run; otherwise its memory is given
    // back.
    if (!Settings.lgmVegetation) std::vector<float>().swap(grid.roughnessMatrix);
    return 1;
}

int World::computeInitialKNonStochastic(const int& layer) {
    checkLayer(layer);
    const std::vector<int>& capacityTable = tableOfLayer(tables.Veg2K, layer, "carrying-capacity");
    for (cell* land : grid.landCells) {
        // A class outside the tables stops the loop with TException, and the cells already set
        // keep their K.
        land->states[layer].K = capacityTable[static_cast<size_t>(tableIndexOf(*this, *land))];
    }
    warnAboutLandClassesWithoutValue(*this, layer, false, false);
    return 1;
}

int World::SetKandFValuesForCoast(const int& layer) {
    checkLayer(layer);
    try {
        // The selection reads isCoast, so it picks cells only after AssignIsCoastToCells has set
        // that flag.
        scaleKandF(*this, layer, "CoastFrictionChangeFactor", "CoastCarCapChangeFactor",
                   [](const cell& land) { return land.isCoast; });
    } catch (const TException& e) {
        reportScalingFailure(e);
        AOS << "      ERROR: {World::SetKandFValuesForCoast(const int& no_deme)} [problem with "
               "setting K and F for coast]"
            << std::endl;
        // After a refusal, the cells scaled before it keep their new values; the caller learns of
        // the failure only from the return of 0.
        return 0;
    } catch (...) {
        AOS << "      ERROR: {World::SetKandFValuesForCoast(const int& no_deme)} [problem with "
               "setting K and F for coast]"
            << std::endl;
        return 0;
    }
    return 1;
}

int World::SetKandFValuesForRiver(const int& layer) {
    checkLayer(layer);
    try {
        // A coast cell is never treated as a river cell.
        scaleKandF(*this, layer, "RiverFrictionChangeFactor", "RiverCarCapChangeFactor",
                   [](const cell& land) { return land.river != 0 && !land.isCoast; });
    } catch (const TException& e) {
        // The refusal's own message is shown first, then this function's log line follows.
        reportScalingFailure(e);
        AOS << "      ERROR: {World::SetKandFValuesForRiver(const int& no_deme)} [problem with "
               "setting K and F for river]"
            << std::endl;
        return 0;
    } catch (...) {
        AOS << "      ERROR: {World::SetKandFValuesForRiver(const int& no_deme)} [problem with "
               "setting K and F for river]"
            << std::endl;
        return 0;
    }
    return 1;
}

int World::SetCoastalAdaptation() {
    for (cell* land : grid.landCells) {
        // Only inland cells are changed; a coast cell keeps whatever adapted value it had.
        if (!land->isCoast) land->adapted = false;
    }
    return 1;
}

int World::RelaxAdaptations() {
    // Every land cell becomes adapted, which undoes what SetCoastalAdaptation cleared.
    for (cell* land : grid.landCells) land->adapted = true;
    return 1;
}

int World::DesallocateCells() {
    // Returns 0 when nothing is allocated, so a second call reports that nothing was released.
    if (!grid.allocated()) return 0;
    grid.release();
    return 1;
}
