// Maps made from GIS rasters with GDAL's command-line tools, as the guide shows:
// a class raster and a continuous raster in a metric projection (made here from
// the small example's maps) are warped to longitude and latitude on one cell
// size, classes are cut from the continuous one, and the ASCII grids GDAL
// writes are accepted by the program. Skips where GDAL is not installed.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

using e2e_tools::contains;
using e2e_tools::quote;
using test_support::ScratchDir;

struct Grid {
    std::vector<double> header;  // ncols, nrows, x corner, y corner, cell size, NODATA
    std::vector<double> values;
};

Grid readGrid(const std::string& path) {
    std::istringstream words(test_support::readFile(path));
    Grid grid;
    std::string key;
    double value = 0;
    for (int line = 0; line < 6 && words >> key >> value; ++line) grid.header.push_back(value);
    while (words >> value) grid.values.push_back(value);
    return grid;
}

TEST(GisRastersTest, ReprojectedAndClassifiedRastersBecomeMapsTheProgramAccepts) {
    for (const char* tool : {"gdal_translate", "gdalwarp", "gdal_calc.py"}) {
        if (!e2e_tools::hasCommand(tool)) {
            GTEST_SKIP() << tool << " is not installed (gdal-bin, python3-gdal)";
        }
    }
    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/small"), dir, "src");
    const std::string vegetation = dir.file("src/europe_1deg_veg_present.asc");
    const std::string rivers = dir.file("src/europe_1deg_rivers.asc");

    // The user's rasters: GeoTIFFs in the European equal-area projection
    // (EPSG:3035) at 25 km, a class raster and a continuous one (suitability
    // 0.1 per class + 0.03), the sea without data.
    const std::string prepare =
        "cd " + quote(dir.path()) + " && gdal_translate -q -a_srs EPSG:4326 " + quote(vegetation) +
        " veg_lonlat.tif && gdal_translate -q -a_srs EPSG:4326 " + quote(rivers) +
        " rivers_lonlat.tif" +
        " && gdalwarp -q -t_srs EPSG:3035 -tr 25000 25000 -r near veg_lonlat.tif veg_laea.tif"
        " && gdalwarp -q -t_srs EPSG:3035 -tr 25000 25000 -r near rivers_lonlat.tif "
        "rivers_laea.tif"
        " && gdal_calc.py --quiet -A veg_laea.tif --outfile=suitability_laea.tif "
        "--type=Float32 --NoDataValue=-9999 --calc='A*0.1+0.03'";
    const test_support::RunResult prepared = e2e_tools::runShell(prepare);
    ASSERT_EQ(prepared.exitStatus, 0) << prepared.console;

    // The guide's commands: one extent and cell size for every map, nearest
    // neighbour for classes, the average for continuous values; classes cut
    // from the continuous raster where the vegetation map has land.
    const std::string warp =
        "gdalwarp -q -t_srs EPSG:4326 -te -12 30 45 72 -tr 1 1 "
        "-dstnodata -9999 ";
    const std::string make =
        "cd " + quote(dir.path()) + " && " + warp + "-r near -ot Int32 veg_laea.tif veg.tif && " +
        warp + "-r near -ot Int32 rivers_laea.tif rivers.tif && " + warp +
        "-r average suitability_laea.tif suitability.tif"
        " && gdal_calc.py --quiet -A suitability.tif -B veg.tif --outfile=classes.tif "
        "--type=Int32 --NoDataValue=-9999 --calc='numpy.floor(A*10)'"
        " && gdal_translate -q -of AAIGrid veg.tif veg.asc"
        " && gdal_translate -q -of AAIGrid rivers.tif rivers.asc"
        " && gdal_translate -q -of AAIGrid classes.tif classes.asc";
    const test_support::RunResult made = e2e_tools::runShell(make);
    ASSERT_EQ(made.exitStatus, 0) << made.console;

    // Nearest neighbour from 25 km back to 1 degree gives the original classes.
    const Grid original = readGrid(vegetation);
    const Grid back = readGrid(dir.file("veg.asc"));
    EXPECT_EQ(back.header, original.header);
    EXPECT_EQ(back.values, original.values);
    EXPECT_EQ(readGrid(dir.file("rivers.asc")).values, readGrid(rivers).values);

    // Averaging blends classes where they meet: most land cells keep theirs
    // (a map shifted by one column would keep about 80 %), and the land is
    // exactly the vegetation map's.
    const Grid classes = readGrid(dir.file("classes.asc"));
    ASSERT_EQ(classes.header, original.header);
    ASSERT_EQ(classes.values.size(), original.values.size());
    size_t land = 0;
    size_t same = 0;
    for (size_t i = 0; i < original.values.size(); ++i) {
        ASSERT_EQ(classes.values[i] == -9999, original.values[i] == -9999) << "cell " << i;
        if (original.values[i] == -9999) continue;
        ++land;
        same += classes.values[i] == original.values[i] ? 1 : 0;
    }
    EXPECT_EQ(land, 1386u);
    EXPECT_GT(static_cast<double>(same) / static_cast<double>(land), 0.9);

    // The program takes the grids GDAL wrote.
    std::string settings = dir.read("src/settings.txt");
    for (const auto& [key, map] :
         {std::pair<std::string, std::string>{"PresVegetationFile", "classes.asc"},
          {"HydroFile", "rivers.asc"}}) {
        const size_t at = settings.find("\n" + key + "=");
        ASSERT_NE(at, std::string::npos) << key;
        const size_t end = settings.find('\n', at + 1);
        settings.replace(at + 1, end - at - 1, key + "=../" + map);
    }
    dir.write("src/gis.txt", settings);
    const test_support::RunResult check =
        test_support::runProgram(dir.file("src"), {"--check", "gis.txt"});
    EXPECT_EQ(check.exitStatus, 0) << check.console;
    EXPECT_TRUE(contains(check.console, "land cells: 1386\n")) << check.console;
}

}  // namespace
