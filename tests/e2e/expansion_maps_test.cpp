// The expansion maps of a whole run, read back by GDAL as a GIS tool would.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

using e2e_tools::contains;
using e2e_tools::quote;
using test_support::ScratchDir;

const char* const kMapLines =
    "NumGeneticSimulations=0\nArrivalMapFile=maps/arrival.asc\n"
    "FinalDensityMapFile=maps/density.asc\n";

// The small example with both maps written into maps/.
test_support::RunResult runSmallExampleWithMaps(const ScratchDir& dir) {
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/small"), dir);
    dir.write("maps/.keep", "");
    dir.write("settings.txt", dir.read("settings.txt") + kMapLines);
    return test_support::runProgram(dir.path(), {"settings.txt"});
}

// The value of "NAME=value" in gdalinfo's metadata, or of "Name : value" in the log.
std::string valueAfter(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return "";
    const size_t start = at + prefix.size();
    return text.substr(start, text.find('\n', start) - start);
}

TEST(ExpansionMapsRunTest, MapsOfTheSmallExampleOpenInGdal) {
    if (!e2e_tools::hasCommand("gdalinfo")) GTEST_SKIP() << "gdalinfo (gdal-bin) is not installed";
    ScratchDir dir;
    const test_support::RunResult run = runSmallExampleWithMaps(dir);
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const std::string log = dir.read("vastrid2.log");

    for (const char* map : {"maps/arrival.asc", "maps/density.asc"}) {
        SCOPED_TRACE(map);
        const test_support::RunResult info =
            e2e_tools::runShell("gdalinfo -stats " + quote(dir.file(map)));
        ASSERT_EQ(info.exitStatus, 0) << info.console;
        const std::string& text = info.console;
        EXPECT_TRUE(contains(text, "Driver: AAIGrid/Arc/Info ASCII Grid")) << text;
        EXPECT_TRUE(contains(text, "Size is 57, 42")) << text;
        EXPECT_TRUE(contains(text, "Origin = (-12.000000000000000,72.000000000000000)")) << text;
        EXPECT_TRUE(contains(text, "Pixel Size = (1.000000000000000,-1.000000000000000)")) << text;
        EXPECT_TRUE(contains(text, "Type=Int32")) << text;
        EXPECT_TRUE(contains(text, "NoData Value=-9999")) << text;
        // GDAL finds the projection file beside the map: geographic WGS84.
        EXPECT_TRUE(contains(text, "GEOGCRS[\"WGS 84\"") || contains(text, "GEOGCS[\"WGS 84\""))
            << text;
        // Valid pixels are the land cells: 1386 of 57 x 42.
        EXPECT_EQ(valueAfter(text, "STATISTICS_VALID_PERCENT="), "57.89") << text;
    }
    const test_support::RunResult srs =
        e2e_tools::runShell("gdalsrsinfo -o epsg " + quote(dir.file("maps/arrival.asc")));
    EXPECT_TRUE(contains(srs.console, "EPSG:4326")) << srs.console;
    const std::string arrival =
        e2e_tools::runShell("gdalinfo -stats " + quote(dir.file("maps/arrival.asc"))).console;
    // The last land cell reached is the date of entire colonisation of the log;
    // the islands are never reached.
    EXPECT_EQ(valueAfter(arrival, "STATISTICS_MAXIMUM="),
              valueAfter(log, "Date of entire colonization, layer 0 : "));
    EXPECT_EQ(valueAfter(arrival, "STATISTICS_MINIMUM="), "-1");
    const std::string density =
        e2e_tools::runShell("gdalinfo -stats " + quote(dir.file("maps/density.asc"))).console;
    EXPECT_EQ(valueAfter(density, "STATISTICS_MINIMUM="), "0");
    EXPECT_GT(std::stod(valueAfter(density, "STATISTICS_MEAN=")), 100.0) << density;
}

// tools/map_arrival.py draws either map as what it is: the kind comes from the
// file name or from --map, and its summary line says which map it drew.
TEST(ExpansionMapsRunTest, PictureScriptDrawsEachMapAsWhatItIs) {
    if (e2e_tools::runShell("/usr/bin/python3 -c 'import matplotlib'").exitStatus != 0) {
        GTEST_SKIP() << "matplotlib (python3-matplotlib) is not installed";
    }
    ScratchDir dir;
    const test_support::RunResult run = runSmallExampleWithMaps(dir);
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const std::string script = quote(e2e_tools::sourcePath("tools/map_arrival.py"));
    auto draw = [&](const std::string& map, const std::string& options) {
        return e2e_tools::runShell("cd " + quote(dir.path()) + " && /usr/bin/python3 " + script +
                                   " " + map + " picture.png " + options);
    };
    const test_support::RunResult arrival = draw("maps/arrival.asc", "--generation-time 25");
    ASSERT_EQ(arrival.exitStatus, 0) << arrival.console;
    EXPECT_EQ(arrival.console,
              "picture.png: arrival from generation 0 to 351, 47 land cells never reached\n");
    const test_support::RunResult density = draw("maps/density.asc", "");
    ASSERT_EQ(density.exitStatus, 0) << density.console;
    EXPECT_TRUE(contains(density.console, "picture.png: final population ")) << density.console;
    EXPECT_TRUE(contains(density.console, ", 47 land cells without anyone\n")) << density.console;
    EXPECT_GT(dir.read("picture.png").size(), 10000u);
    // A name that does not tell: the option does.
    std::filesystem::copy_file(dir.file("maps/density.asc"), dir.file("maps/end.asc"));
    EXPECT_TRUE(contains(draw("maps/end.asc", "--map density").console, "final population "));
    EXPECT_TRUE(
        contains(draw("maps/end.asc", "").console, "picture.png: arrival from generation 0"));
}

// Found before the first generation: nothing is simulated.
TEST(ExpansionMapsRunTest, MapThatCannotBeCreatedFailsTheRun) {
    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/small"), dir);
    dir.write("settings.txt", dir.read("settings.txt") + kMapLines);  // no maps/ folder
    const test_support::RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    EXPECT_EQ(run.exitStatus, 1) << run.console;
    const std::string message =
        "ERROR: the output file 'maps/arrival.asc' (from ArrivalMapFile in the settings file "
        "'settings.txt') cannot be created: the folder 'maps' does not exist";
    EXPECT_TRUE(contains(run.console, message)) << run.console;
    EXPECT_TRUE(contains(dir.read("vastrid2.log"), message));
    EXPECT_TRUE(contains(run.console, "Nothing was simulated.")) << run.console;
    EXPECT_FALSE(contains(run.console, "Simulating demography")) << run.console;
}

}  // namespace
