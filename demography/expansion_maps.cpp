/*
 * Writes, per layer, an ASCII grid of each land cell's first generation with a population
 * (ArrivalMapFile) and of its population at the last generation (FinalDensityMapFile), plus a .prj
 * file beside each. writeExpansionMaps gathers one PendingMap per file. The values come from the
 * history in landCells order and onGrid spreads them onto the full grid, and then the projection
 * entries are added. writeAll writes every file under a "partial_" name and renames them into
 * place only after all were written, removing the temporaries after any failure.
 */
#include "demography/expansion_maps.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/world.h"
#include "demography/cell.h"
#include "history/state_db.h"
#include "foundations/log.h"
#include "landscape/grid_header.h"

namespace {

constexpr int32_t kFallbackNoData = -9999;

// The input grids are in degrees of longitude and latitude: the maps are
// declared geographic WGS84 so that GIS tools place them without asking.
constexpr const char* kGeographicWgs84Wkt =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
    "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";


// The shortest text that reads back as the same double, so the header is the
// input map's to the last bit.
std::string shortestText(double value) {
    char text[64];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

// Adds "partial_" to the file part and keeps the folder, so "maps/a.asc" becomes
// "maps/partial_a.asc"; only '/' separates folders.
std::string temporaryNameOf(const std::string& finalName) {
    const size_t separator = finalName.find_last_of('/');
    const size_t name = separator == std::string::npos ? 0 : separator + 1;
    return finalName.substr(0, name) + "partial_" + finalName.substr(name);
}

// One file to write: its final name, the settings key that asked for it and
// either its grid values (row-major) or, for a projection file, its text.
struct PendingMap {
    std::string fileName;
    std::string key;
    std::vector<int32_t> values;
    bool isProjection = false;
};

// Starts from nrows * ncols no-data values and writes each land cell's value at row * ncols +
// column: with ncols 10, row 2, column 3 lands at index 23. perLandCell must follow landCells
// order.
std::vector<int32_t> onGrid(const World& world, const std::vector<int32_t>& perLandCell,
                            int32_t noData) {
    const TGridHeader& header = world.Settings.worldGridHeader;
    std::vector<int32_t> grid(static_cast<size_t>(header.nrows) * static_cast<size_t>(header.ncols),
                              noData);
    const std::vector<cell*>& land = world.grid.landCells;
    for (size_t i = 0; i < land.size() && i < perLandCell.size(); ++i) {
        const cell& c = *land[i];
        grid[static_cast<size_t>(c.row) * static_cast<size_t>(header.ncols) +
             static_cast<size_t>(c.column)] = perLandCell[i];
    }
    return grid;
}

// The population at the history's last generation, read from the layer's N series, one value per
// land cell in landCells order.
std::vector<int32_t> finalSizes(const World& world, int layer) {
    const StateDB& history = *world.history;
    const int block = StateDB::seriesBlock(layer, kSeriesN);
    const int endTime = history.endTime();
    std::vector<int32_t> sizes;
    sizes.reserve(world.grid.landCells.size());
    for (const cell* c : world.grid.landCells) sizes.push_back(history.read(block, endTime, c->dbIndex));
    return sizes;
}

// Removes the temporary name of every map, including names never created, so one call clears
// whatever a failed pass left.
void removeTemporaryFiles(const std::vector<PendingMap>& maps) {
    for (const PendingMap& map : maps) std::remove(temporaryNameOf(map.fileName).c_str());
}

void reportUnwritable(const PendingMap& map, const std::string& problem, int errorNumber) {
    std::string text = "ERROR: " + problem +
                       (map.isProjection ? " the projection file '" : " the expansion map file '") +
                       map.fileName + "' (" + map.key + ")";
    if (errorNumber != 0) text += ": " + std::string(std::strerror(errorNumber));
    reportLine(text);
}

// Writes every map under its temporary name, then renames them all into place.
int writeAll(const std::vector<PendingMap>& maps, const TGridHeader& header, int32_t noData) {
    for (const PendingMap& map : maps) {
        const std::string temporary = temporaryNameOf(map.fileName);
        // errno is cleared before open and close so that a value left by earlier calls is not
        // reported; a 0 adds no system message.
        errno = 0;
        std::ofstream out(temporary.c_str(), std::ios::out | std::ios::trunc);
        if (!out.is_open()) {
            reportUnwritable(map, "cannot create", errno);
            removeTemporaryFiles(maps);
            return 0;
        }
        if (map.isProjection) {
            out << kGeographicWgs84Wkt << "\n";
        } else {
            writeAsciiGrid(out, header, noData, map.values);
        }
        errno = 0;
        // Closing flushes the buffer, so fail() after it also catches write errors that only show
        // at the flush.
        out.close();
        if (out.fail()) {
            reportUnwritable(map, "cannot write", errno);
            removeTemporaryFiles(maps);
            return 0;
        }
    }
    // Renaming starts only after every temporary is complete, so a failure while writing leaves
    // any existing final maps untouched.
    for (const PendingMap& map : maps) {
        if (std::rename(temporaryNameOf(map.fileName).c_str(), map.fileName.c_str()) != 0) {
            reportUnwritable(map, "cannot create", errno);
            removeTemporaryFiles(maps);
            return 0;
        }
    }
    return 1;
}

}  // namespace

// With one layer the name is unchanged. Otherwise _P1 (layer 0) or _P2 (any other layer) goes
// before the extension: "maps/arrival.asc" gives "maps/arrival_P2.asc" for layer 1, and
// "maps.v2/arrival" gives "maps.v2/arrival_P2".
std::string expansionMapFileName(const std::string& name, int layer, int layers) {
    if (layers <= 1) return name;
    const std::string suffix = layer == 0 ? "_P1" : "_P2";
    const size_t separator = name.find_last_of('/');
    const size_t fileStart = separator == std::string::npos ? 0 : separator + 1;
    const size_t dot = name.find_last_of('.');
    // A dot that starts the file name ("maps/.asc") or lies in the folder part is no extension.
    if (dot == std::string::npos || dot <= fileStart) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Replaces the extension with .prj or appends it: "a.asc" and "a.txt" both give "a.prj", and
// "a.prj" gives itself; writeExpansionMaps checks for both cases.
std::string projectionFileName(const std::string& mapName) {
    const size_t separator = mapName.find_last_of('/');
    const size_t fileStart = separator == std::string::npos ? 0 : separator + 1;
    const size_t dot = mapName.find_last_of('.');
    if (dot == std::string::npos || dot <= fileStart) return mapName + ".prj";
    return mapName.substr(0, dot) + ".prj";
}

// Keeps the input no-data value only below -1, because -1 marks a never-reached cell and values
// from 0 up are generations or sizes. For example, -9999 stays, while -1 or 0 becomes -9999.
int32_t expansionMapNoData(int32_t inputNoData) {
    return inputNoData < -1 ? inputNoData : kFallbackNoData;
}

// Gives the first generation with N > 0 for each land cell, or -1 when there is none. The outer
// loop runs over generations, so reads follow the stored order, and it stops once waiting reaches
// 0.
std::vector<int32_t> arrivalGenerations(const World& world, int layer) {
    const std::vector<cell*>& land = world.grid.landCells;
    std::vector<int32_t> arrival(land.size(), -1);
    const StateDB& history = *world.history;
    const int block = StateDB::seriesBlock(layer, kSeriesN);
    size_t waiting = land.size();
    // Generation after generation: the history is stored generation-major.
    for (int t = 0; t <= history.endTime() && waiting > 0; ++t) {
        for (size_t i = 0; i < land.size(); ++i) {
            if (arrival[i] < 0 && history.read(block, t, land[i]->dbIndex) > 0) {
                arrival[i] = t;
                --waiting;
            }
        }
    }
    return arrival;
}

void writeAsciiGrid(std::ostream& out, const TGridHeader& header, int32_t noData,
                    const std::vector<int32_t>& values) {
    // Coordinates and cell size go through shortestText so the header reproduces the input map's
    // values exactly.
    out << "ncols " << header.ncols << "\n"
        << "nrows " << header.nrows << "\n"
        << "xllcorner " << shortestText(header.xllcorner) << "\n"
        << "yllcorner " << shortestText(header.yllcorner) << "\n"
        << "cellsize " << shortestText(header.cellsize) << "\n"
        << "NODATA_value " << noData << "\n";
    // A non-positive ncols writes the header alone. Each line holds exactly ncols values, and the
    // loop stops once fewer than a full row remain.
    const size_t columns = header.ncols > 0 ? static_cast<size_t>(header.ncols) : 0;
    std::string line;
    char number[16];
    for (size_t start = 0; columns > 0 && start + columns <= values.size(); start += columns) {
        line.clear();
        for (size_t c = 0; c < columns; ++c) {
            if (c > 0) line += ' ';
            const std::to_chars_result written =
                std::to_chars(number, number + sizeof number, values[start + c]);
            line.append(number, written.ptr);
        }
        line += '\n';
        out << line;
    }
}

// Returns 1 when no map is asked for, when there is no allocated history, or when all files were
// written; returns 0 after a reported error.
int writeExpansionMaps(World& world) {
    TSettings& settings = world.Settings;
    const bool arrivalAsked = settings.parameterExists("ArrivalMapFile");
    const bool densityAsked = settings.parameterExists("FinalDensityMapFile");
    if (!arrivalAsked && !densityAsked) return 1;
    if (world.history == nullptr || !world.history->allocated()) return 1;

    const std::string arrivalName =
        arrivalAsked ? settings.getParameter("ArrivalMapFile", true).c_str() : "";
    const std::string densityName =
        densityAsked ? settings.getParameter("FinalDensityMapFile", true).c_str() : "";
    if (arrivalAsked && densityAsked && arrivalName == densityName) {
        reportLine("ERROR: ArrivalMapFile and FinalDensityMapFile both name the file '" +
                   arrivalName + "' in the settings file '" + settings.fileName.c_str() +
                   "': give each map a file of its own");
        return 0;
    }

    const int32_t noData = expansionMapNoData(NO_LAND);
    const int layers = world.history->layers();
    std::vector<PendingMap> maps;
    // Map entries go layer by layer, with the arrival map before the density map; the log lines at
    // the end keep this order.
    for (int layer = 0; layer < layers; ++layer) {
        if (arrivalAsked) {
            maps.push_back({expansionMapFileName(arrivalName, layer, layers), "ArrivalMapFile",
                            onGrid(world, arrivalGenerations(world, layer), noData), false});
        }
        if (densityAsked) {
            maps.push_back({expansionMapFileName(densityName, layer, layers), "FinalDensityMapFile",
                            onGrid(world, finalSizes(world, layer), noData), false});
        }
    }
    // One projection file beside every map; two maps that differ only by their
    // extension share it.
    const size_t gridCount = maps.size();
    // Only the first gridCount entries are maps. A projection name equal to a map's name
    // (ArrivalMapFile "a.prj" gives itself) is an error, and a projection already listed is not
    // added twice.
    for (size_t i = 0; i < gridCount; ++i) {
        const std::string projection = projectionFileName(maps[i].fileName);
        bool listed = false;
        for (const PendingMap& other : maps) {
            if (other.fileName != projection) continue;
            if (!other.isProjection) {
                reportLine("ERROR: the expansion map file '" + other.fileName + "' (" + other.key +
                           ") has the name of the projection file of '" + maps[i].fileName +
                           "': give the maps the extension .asc");
                return 0;
            }
            listed = true;
        }
        if (!listed) maps.push_back({projection, maps[i].key, {}, true});
    }
    if (!writeAll(maps, settings.worldGridHeader, noData)) return 0;
    for (size_t i = 0; i < gridCount; ++i) {
        const PendingMap& map = maps[i];
        AOS << "Expansion map written: " << map.fileName << " (" << map.key << ")" << std::endl;
    }
    return 1;
}
