// The maps of the expansion (ArrivalMapFile, FinalDensityMapFile), written
// from histories set by hand on the 3 x 3 island of the 7 x 7 block map (land
// in rows and columns 2..4).

#include "demography/expansion_maps.h"

#include <gtest/gtest.h>

#include <string>

#include "demography/demography_world_fixture.h"

namespace {

using demography_test::DemographyWorldTest;

// The block map's grid with the given rows 2..4 (columns 2..4) and NODATA elsewhere.
std::string blockGrid(const std::string& noData, const std::string& row2, const std::string& row3,
                      const std::string& row4) {
    // sea is two NODATA cells and seaRow is seven (2 + 2 + 2 + 1). Land rows put their three
    // values between two-cell margins, giving 7 columns.
    const std::string sea = noData + " " + noData;
    const std::string seaRow = sea + " " + sea + " " + sea + " " + noData + "\n";
    return "ncols 7\nnrows 7\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value " + noData +
           "\n" + seaRow + seaRow + sea + " " + row2 + " " + sea + "\n" + sea + " " + row3 + " " +
           sea + "\n" + sea + " " + row4 + " " + sea + "\n" + seaRow + seaRow;
}

class ExpansionMapsTest : public DemographyWorldTest {
  protected:
    // (2,2) occupied from generation 0, (3,3) from 4, (4,4) from 7 with 9 at
    // the end; the other land cells never.
    void occupy(int layer = 0) {
        // (2,2) holds 3 in every generation, so its arrival is 0 and its final size 3. (3,3) holds
        // t from generation 4, so it ends at 10. (4,4) holds 9 from generation 7.
        for (int t = 0; t <= 10; ++t) store(kSeriesN, 2, 2, t, 3, layer);
        for (int t = 4; t <= 10; ++t) store(kSeriesN, 3, 3, t, t, layer);
        for (int t = 7; t <= 10; ++t) store(kSeriesN, 4, 4, t, 9, layer);
    }
};

// A land cell never reached gets -1 in the arrival map and 0 in the density map, and sea cells get
// NODATA. No file with a partial_ prefix may remain after a successful write.
TEST_F(ExpansionMapsTest, MapsHoldArrivalAndFinalSizePerLandCell) {
    ASSERT_EQ(build("block_3x3.asc", "EndTime=10\nArrivalMapFile=" + dir.file("arrival.asc") +
                                         "\nFinalDensityMapFile=" + dir.file("density.asc") + "\n"),
              1);
    occupy();
    ASSERT_EQ(writeExpansionMaps(*world), 1);
    EXPECT_EQ(dir.read("arrival.asc"), blockGrid("-9999", "0 -1 -1", "-1 4 -1", "-1 -1 7"));
    EXPECT_EQ(dir.read("density.asc"), blockGrid("-9999", "3 0 0", "0 10 0", "0 0 9"));
    EXPECT_FALSE(dir.exists("partial_arrival.asc"));
    EXPECT_FALSE(dir.exists("partial_density.asc"));
    // Each map has its projection file: geographic WGS84, the input grids being in degrees.
    for (const char* projection : {"arrival.prj", "density.prj"}) {
        ASSERT_TRUE(dir.exists(projection)) << projection;
        // rfind with position 0 only matches at the start, so this checks that the projection text
        // begins with the WGS84 geographic header.
        EXPECT_EQ(dir.read(projection).rfind("GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\"", 0), 0u)
            << dir.read(projection);
        EXPECT_FALSE(dir.exists(std::string("partial_") + projection));
    }
}

// map.asc and map.txt both map to the projection name map.prj, so only that one projection file is
// written.
TEST_F(ExpansionMapsTest, MapsDifferingOnlyByExtensionShareOneProjectionFile) {
    ASSERT_EQ(build("block_3x3.asc", "EndTime=10\nArrivalMapFile=" + dir.file("map.asc") +
                                         "\nFinalDensityMapFile=" + dir.file("map.txt") + "\n"),
              1);
    occupy();
    ASSERT_EQ(writeExpansionMaps(*world), 1);
    EXPECT_TRUE(dir.exists("map.asc"));
    EXPECT_TRUE(dir.exists("map.txt"));
    EXPECT_TRUE(dir.exists("map.prj"));
    EXPECT_FALSE(dir.exists("partial_map.prj"));
}

// A map named like another map's projection file would be overwritten by it.
TEST_F(ExpansionMapsTest, MapNamedLikeAProjectionFileIsRefused) {
    ASSERT_EQ(build("block_3x3.asc", "EndTime=10\nArrivalMapFile=" + dir.file("map.asc") +
                                         "\nFinalDensityMapFile=" + dir.file("map.prj") + "\n"),
              1);
    occupy();
    // The refusal comes before any writing: neither the arrival map nor its projection file is
    // created.
    EXPECT_EQ(writeExpansionMaps(*world), 0);
    EXPECT_NE(log().find("ERROR: the expansion map file '" + dir.file("map.prj") +
                         "' (FinalDensityMapFile) has the name of the projection file of '" +
                         dir.file("map.asc") + "'"),
              std::string::npos)
        << log();
    EXPECT_FALSE(dir.exists("map.asc"));
    EXPECT_FALSE(dir.exists("map.prj"));
}

TEST_F(ExpansionMapsTest, WithoutTheKeysNothingIsWritten) {
    ASSERT_EQ(build("block_3x3.asc", "EndTime=10\n"), 1);
    occupy();
    const std::string logBefore = log();
    // With neither map key set, the call still succeeds and adds nothing to the log.
    EXPECT_EQ(writeExpansionMaps(*world), 1);
    EXPECT_EQ(log(), logBefore);
}

TEST_F(ExpansionMapsTest, TwoLayersGiveOneFilePerLayer) {
    ASSERT_EQ(build("block_3x3.asc", "EndTime=10\nDoublePopulationMode=1\nVeg2K_P2_File=" +
                                         kList + "\nArrivalMapFile=" + dir.file("arrival.asc") +
                                         "\n"),
              1);
    ASSERT_EQ(world->history->layers(), 2);
    occupy(1);
    ASSERT_EQ(writeExpansionMaps(*world), 1);
    EXPECT_FALSE(dir.exists("arrival.asc"));
    // Only layer 1 was filled, so the first layer's map shows every land cell unreached. The
    // unsuffixed name is never written once there are two layers.
    EXPECT_EQ(dir.read("arrival_P1.asc"), blockGrid("-9999", "-1 -1 -1", "-1 -1 -1", "-1 -1 -1"));
    EXPECT_EQ(dir.read("arrival_P2.asc"), blockGrid("-9999", "0 -1 -1", "-1 4 -1", "-1 -1 7"));
}

TEST(ExpansionMapNamesTest, LayerSuffixGoesBeforeTheExtension) {
    // With a single layer the name is unchanged. Otherwise _P plus the 1-based layer goes before
    // the last extension.
    EXPECT_EQ(expansionMapFileName("maps/arrival.asc", 0, 1), "maps/arrival.asc");
    EXPECT_EQ(expansionMapFileName("maps/arrival.asc", 0, 2), "maps/arrival_P1.asc");
    EXPECT_EQ(expansionMapFileName("maps/arrival.asc", 1, 2), "maps/arrival_P2.asc");
    // The dot in the folder name is not taken for an extension, and a name that is only ".asc"
    // gets the suffix at its end.
    EXPECT_EQ(expansionMapFileName("run.d/arrival", 1, 2), "run.d/arrival_P2");
    EXPECT_EQ(expansionMapFileName(".asc", 1, 2), ".asc_P2");
}

TEST(ExpansionMapNamesTest, ProjectionFileReplacesTheExtension) {
    EXPECT_EQ(projectionFileName("maps/arrival.asc"), "maps/arrival.prj");
    EXPECT_EQ(projectionFileName("maps/arrival_P2.asc"), "maps/arrival_P2.prj");
    // A name without an extension, even inside a dotted folder, gets .prj appended.
    EXPECT_EQ(projectionFileName("run.d/arrival"), "run.d/arrival.prj");
    EXPECT_EQ(projectionFileName("arrival"), "arrival.prj");
}

// -1 means never reached and 0 an empty cell: a NODATA value that a map value
// can take is replaced.
TEST(ExpansionMapNamesTest, NoDataValueNeverCollidesWithAMapValue) {
    EXPECT_EQ(expansionMapNoData(-9999), -9999);
    // -2 can be neither an arrival generation (-1 or above) nor a density (0 or above), so it is
    // kept.
    EXPECT_EQ(expansionMapNoData(-2), -2);
    EXPECT_EQ(expansionMapNoData(-1), -9999);
    EXPECT_EQ(expansionMapNoData(0), -9999);
    // 255 could be a generation or a population, so it is replaced.
    EXPECT_EQ(expansionMapNoData(255), -9999);
}

TEST_F(ExpansionMapsTest, FileThatCannotBeCreatedFailsNamingItsPath) {
    const std::string unwritable = dir.file("no_such_folder/density.asc");
    ASSERT_EQ(build("block_3x3.asc", "EndTime=10\nArrivalMapFile=" + dir.file("arrival.asc") +
                                         "\nFinalDensityMapFile=" + unwritable + "\n"),
              1);
    occupy();
    // The density map's folder does not exist. The error naming that path must reach both the log
    // and the console.
    EXPECT_EQ(writeExpansionMaps(*world), 0);
    const std::string expected =
        "ERROR: cannot create the expansion map file '" + unwritable + "' (FinalDensityMapFile)";
    EXPECT_NE(log().find(expected), std::string::npos) << log();
    EXPECT_NE(capture->console().find(expected), std::string::npos);
    // Neither map is left behind, not even the one that could be written.
    EXPECT_FALSE(dir.exists("arrival.asc"));
    EXPECT_FALSE(dir.exists("partial_arrival.asc"));
}

TEST_F(ExpansionMapsTest, BothMapsInOneFileAreRefused) {
    const std::string same = dir.file("maps.asc");
    ASSERT_EQ(build("block_3x3.asc",
                    "EndTime=10\nArrivalMapFile=" + same + "\nFinalDensityMapFile=" + same + "\n"),
              1);
    // No history was set: the duplicate names are refused from the settings alone, before any cell
    // is read.
    EXPECT_EQ(writeExpansionMaps(*world), 0);
    EXPECT_NE(log().find("both name the file '" + same + "'"), std::string::npos) << log();
    EXPECT_FALSE(dir.exists("maps.asc"));
}

}  // namespace
