/*
 * Tests TGridHeader, which reads the six or seven header lines of an ASCII grid file, checks them,
 * and maps world coordinates to matrix cells. Each test writes header text into a ScratchDir and
 * reads it back through readGridHeader. Called with first set, it fills the header; called
 * without, it compares the file against the header it already holds. Every accepted read stores
 * the file's no-data value in the global NO_LAND. Refusals and mismatches are checked word for
 * word on both the log and the console through CapturedOutput.
 */
#include "landscape/grid_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "foundations/log.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

using test_support::CapturedOutput;

// A 3 by 4 grid of 0.5 cells whose lower left corner is (10, 45), so its upper right corner is (10
// + 3 * 0.5, 45 + 4 * 0.5) = (11.5, 47). Several tests and firstHeader use it as the reference
// world.
const char* const kStandardHeader =
    "ncols 3\nnrows 4\nxllcorner 10.0\nyllcorner 45.0\ncellsize 0.5\nNODATA_value -9999\n";

// Names the generated tests after their cases.
const auto caseName = [](const auto& testCase) { return std::string(testCase.param.name); };

// Passes the path so that messages can name the file. A path that does not open gives a failed
// stream, which readGridHeader turns down without a message (see AFailedStreamIsRejectedSilently).
bool readHeader(const std::string& path, TGridHeader& header, bool first) {
    std::ifstream in(path);
    return header.readGridHeader(in, first, path.c_str());
}

// Reads kStandardHeader as the first map, so that a later readHeader call with first false is
// compared against it. It uses EXPECT rather than ASSERT because ASSERT cannot be used in a
// function that returns a value.
TGridHeader firstHeader(const ScratchDir& dir) {
    TGridHeader header;
    EXPECT_TRUE(readHeader(dir.write("world.asc", kStandardHeader), header, true));
    return header;
}

// Searching again from at + 2 steps past the inserted "\r\n". From at + 1 the same '\n' would be
// found forever. Example: "a\nb\n" becomes "a\r\nb\n", and the next search starts at 3 and finds
// the '\n' at 4.
std::string withCrLf(std::string text) {
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.replace(at, 1, "\r\n");
    }
    return text;
}

// The text holds only header lines. The tests add a data row themselves when they need one.
struct HeaderTextCase {
    const char* name;
    std::string text;
};

class HeaderSpellingTest : public ::testing::TestWithParam<HeaderTextCase> {};

// The keywords are never examined and line ends may be CR LF: only the position
// of a line decides what its value is.
TEST_P(HeaderSpellingTest, ReadsValuesByPosition) {
    ScratchDir dir;
    // Resetting NO_LAND first makes the final check prove that this read stored -9999, not an
    // earlier test.
    NO_LAND = 0;
    TGridHeader header;
    // The data row "1 2 3" matches ncols 3 and follows the header the way it would in a real map.
    ASSERT_TRUE(readHeader(dir.write("map.asc", GetParam().text + "1 2 3\n"), header, true));
    EXPECT_EQ(header.ncols, 3);
    EXPECT_EQ(header.nrows, 4);
    EXPECT_DOUBLE_EQ(header.xllcorner, 10.0);
    EXPECT_DOUBLE_EQ(header.yllcorner, 45.0);
    EXPECT_DOUBLE_EQ(header.cellsize, 0.5);
    // xurcorner is xllcorner + ncols * cellsize = 10 + 3 * 0.5.
    EXPECT_DOUBLE_EQ(header.xurcorner, 11.5);
    EXPECT_DOUBLE_EQ(header.yurcorner, 47.0);
    EXPECT_EQ(NO_LAND, -9999);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, HeaderSpellingTest,
    ::testing::Values(
        HeaderTextCase{"Standard", kStandardHeader},
        HeaderTextCase{"Capitals",
                       "NCOLS 3\nNROWS 4\nXLLCORNER 10.0\nYLLCORNER 45.0\nCELLSIZE "
                       "0.5\nNODATA_VALUE -9999\n"},
        HeaderTextCase{"Misspelt", "nclos 3\nnrow 4\nxll 10.0\nyll 45.0\ncell 0.5\nnodata -9999\n"},
        HeaderTextCase{"BlanksAndTrailingText",
                       "ncols   3 columns\nnrows 4\n  xllcorner 10.0\nyllcorner 45.0\ncellsize "
                       "0.5 degrees\nNODATA_value -9999 (none)\n"},
        HeaderTextCase{"WindowsLineEnds", withCrLf(kStandardHeader)}),
    caseName);

// ncols and nrows are swapped in the file. Since values are taken by line position, the reader
// accepts the file with 4 columns and 3 rows, and nothing warns about it.
TEST(GridHeaderTest, LinesInAnotherOrderAreMisread) {
    ScratchDir dir;
    TGridHeader header;
    ASSERT_TRUE(readHeader(dir.write("map.asc",
                                     "nrows 4\nncols 3\nxllcorner 10.0\nyllcorner 45.0\ncellsize "
                                     "0.5\nNODATA_value -9999\n"),
                           header, true));
    EXPECT_EQ(header.ncols, 4);
    EXPECT_EQ(header.nrows, 3);
}

TEST(GridHeaderTest, NoDataWrittenAsARealIsReadUpToItsDecimalPoint) {
    struct Case {
        const char* written;
        int32_t read;
    };
    // NO_LAND is an integer, so reading stops at the first character that cannot belong to one:
    // "-9999.0" gives -9999, and "-3.4028235e+38" gives only -3.
    for (const Case& c : {Case{"-9999.0", -9999}, Case{"-3.4028235e+38", -3}}) {
        ScratchDir dir;
        TGridHeader header;
        const std::string text = std::string(
                                     "ncols 3\nnrows 4\nxllcorner 10.0\nyllcorner "
                                     "45.0\ncellsize 0.5\nNODATA_value ") +
                                 c.written + "\n";
        ASSERT_TRUE(readHeader(dir.write("map.asc", text), header, true)) << c.written;
        EXPECT_EQ(NO_LAND, c.read) << c.written;
    }
}

// logLine is the exact first line expected for the mismatch. The test adds the line naming the
// file.
struct MismatchCase {
    const char* name;
    const char* header;
    const char* logLine;
};

class HeaderMismatchTest : public ::testing::TestWithParam<MismatchCase> {};

// Only the first differing field is reported, on the log (and the console),
// followed by the file it was found in.
TEST_P(HeaderMismatchTest, ReportsTheFirstDifferenceOnly) {
    ScratchDir dir;
    // Must run before output is captured, so only the comparison's messages are caught.
    TGridHeader header = firstHeader(dir);
    const std::string path = dir.write("other.asc", GetParam().header);
    CapturedOutput output;
    EXPECT_FALSE(readHeader(path, header, false));
    // The difference is reported first, then a second, indented line names the later file.
    const std::string expected = std::string(GetParam().logLine) + "\n  in file '" + path + "'\n";
    EXPECT_EQ(output.log(), expected);
    EXPECT_EQ(output.console(), expected);
}

// Each case changes more than one field. The expected message shows the order of the checks:
// columns, rows, x corner, y corner, cell size. A difference of 1e-12 in xllcorner is still
// reported. A different NODATA value is never reported.
INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderMismatchTest,
    ::testing::Values(
        MismatchCase{
            "OneMoreColumnAndRow",
            "ncols 4\nnrows 5\nxllcorner 10.0\nyllcorner 45.0\ncellsize 0.5\nNODATA -9999\n",
            "      ERROR: the number of columns is not equal among all input maps}"},
        MismatchCase{"Rows",
                     "ncols 3\nnrows 5\nxllcorner 9\nyllcorner 45.0\ncellsize 0.5\nNODATA -9999\n",
                     "      ERROR: the number of rows is not equal among all input maps}"},
        MismatchCase{"LowerLeftXInTheLastDecimal",
                     "ncols 3\nnrows 4\nxllcorner 10.000000000001\nyllcorner 44\ncellsize "
                     "0.5\nNODATA -9999\n",
                     "      ERROR: the lower left x coordinate is not equal among all input maps}"},
        MismatchCase{"LowerLeftY",
                     "ncols 3\nnrows 4\nxllcorner 10.0\nyllcorner 45.5\ncellsize 1\nNODATA -9999\n",
                     "      ERROR: the lower left y coordinate is not equal among all input maps}"},
        MismatchCase{"CellSize",
                     "ncols 3\nnrows 4\nxllcorner 10.0\nyllcorner 45.0\ncellsize 0.25\nNODATA 0\n",
                     "      ERROR: the cell size is not equal among all input maps}"}),
    caseName);

// 10 against 10.0 and .5 against 0.5 read as equal numbers, so the file is accepted. Its -1
// replaces the -9999 of the first map in NO_LAND, and nothing is logged.
TEST(GridHeaderTest, AnEqualHeaderIsAcceptedAndItsNoDataValueTakesOver) {
    ScratchDir dir;
    TGridHeader header = firstHeader(dir);
    CapturedOutput output;
    EXPECT_TRUE(readHeader(dir.write("same.asc",
                                     "ncols 3\nnrows 4\nxllcorner 10\nyllcorner 45\ncellsize "
                                     ".5\nNODATA_value -1\n"),
                           header, false));
    EXPECT_EQ(NO_LAND, -1);
    EXPECT_EQ(output.log(), "");
}

struct RefusedCase {
    const char* name;
    const char* text;
    // Reasons fall into two groups. "cannot be read" means a value could not be parsed from its
    // line; "is refused" means it parsed but breaks a rule.
    const char* reason;  // part of the message after the file name
};

class RefusedHeaderTest : public ::testing::TestWithParam<RefusedCase> {};

// A header that cannot describe a grid stops the build, naming the file, rather
// than sizing the world from garbage.
TEST_P(RefusedHeaderTest, IsRejectedWithAMessageNamingTheFile) {
    ScratchDir dir;
    const std::string path = dir.write("bad.asc", GetParam().text);
    TGridHeader header;
    CapturedOutput output;
    // first is true, so these checks apply to the very first map read, not only to comparisons.
    EXPECT_FALSE(readHeader(path, header, true));
    const std::string expected =
        "ERROR: the header of the grid file '" + path + "' " + GetParam().reason + "\n";
    EXPECT_EQ(output.log(), expected);
    EXPECT_EQ(output.console(), expected);
}

// ColumnsOverflow is reported like a missing number, because 99999999999 does not fit the integer
// being read. TooManyCells: 100000 * 100000 = 10000000000 is more than 2147483647. In DxWithoutDy
// the line-6 keyword "NODATA" is quoted in lower case. In CornerBeyondDoubles, 1e308 + 3 * 1e308
// exceeds the largest double and becomes inf.
INSTANTIATE_TEST_SUITE_P(
    Headers, RefusedHeaderTest,
    ::testing::Values(
        RefusedCase{"EmptyFile", "",
                    "cannot be read: the file ends or holds no number where the value of line 1 "
                    "(ncols) is due"},
        RefusedCase{"WordForColumns", "ncols three\nnrows 4\n",
                    "cannot be read: the file ends or holds no number where the value of line 1 "
                    "(ncols) is due"},
        RefusedCase{"NoNoDataLine",
                    "ncols 3\nnrows 4\nxllcorner 10.0\nyllcorner 45.0\ncellsize 0.5\n",
                    "cannot be read: the file ends or holds no number where the value of line 6 "
                    "(NODATA_value) is due"},
        RefusedCase{"ColumnsOverflow",
                    "ncols 99999999999\nnrows 4\nxllcorner 1\nyllcorner 1\ncellsize 1\nNODATA 0\n",
                    "cannot be read: the file ends or holds no number where the value of line 1 "
                    "(ncols) is due"},
        RefusedCase{"NoColumns",
                    "ncols 0\nnrows 4\nxllcorner 1\nyllcorner 1\ncellsize 1\nNODATA 0\n",
                    "is refused: ncols must be at least 1, found 0"},
        RefusedCase{"NegativeRows",
                    "ncols 3\nnrows -4\nxllcorner 1\nyllcorner 1\ncellsize 1\nNODATA 0\n",
                    "is refused: nrows must be at least 1, found -4"},
        RefusedCase{"ZeroCellSize",
                    "ncols 3\nnrows 4\nxllcorner 1\nyllcorner 1\ncellsize 0\nNODATA 0\n",
                    "is refused: cellsize must be a positive number, found 0"},
        RefusedCase{"NegativeCellSize",
                    "ncols 3\nnrows 4\nxllcorner 1\nyllcorner 1\ncellsize -0.5\nNODATA 0\n",
                    "is refused: cellsize must be a positive number, found -0.5"},
        RefusedCase{"TooManyCells",
                    "ncols 100000\nnrows 100000\nxllcorner 1\nyllcorner 1\ncellsize 1\nNODATA 0\n",
                    "is refused: nrows x ncols = 10000000000 cells, more than the 2147483647 "
                    "cells a world can hold"},
        RefusedCase{"NonSquareCells",
                    "ncols 3\nnrows 4\nxllcorner 1\nyllcorner 1\ndx 0.5\ndy 0.25\nNODATA 0\n",
                    "is refused: its cells are not square (dx = 0.5, dy = 0.25); cells must be "
                    "square: resample the map to one cell size (for example gdalwarp -tr 0.5 "
                    "0.5) and write it with a cellsize line"},
        RefusedCase{"DxWithoutDy", "ncols 3\nnrows 4\nxllcorner 1\nyllcorner 1\ndx 0.5\nNODATA 0\n",
                    "is refused: line 5 gives dx but line 6 gives 'nodata' instead of dy; write "
                    "one cellsize line, or dx and dy on two lines"},
        RefusedCase{"DxAndDyWithoutNoData",
                    "ncols 3\nnrows 4\nxllcorner 1\nyllcorner 1\ndx 0.5\ndy 0.5\n",
                    "cannot be read: the file ends or holds no number where the value of line 7 "
                    "(NODATA_value) is due"},
        // Found by fuzzing: the cell of a point near such a corner overflowed an int.
        RefusedCase{"CornerBeyondDoubles",
                    "ncols 3\nnrows 4\nxllcorner 1e308\nyllcorner 1\ncellsize 1e308\nNODATA 0\n",
                    "is refused: the upper right corner must be finite, found (inf, inf)"}),
    caseName);

// Holds the corner, cell size and no-data value expected after any centre-to-corner shift.
struct CornerKeywordCase {
    const char* name;
    const char* text;
    double xllcorner;
    double yllcorner;
    double cellsize;
    int32_t noData;
};

class CornerKeywordTest : public ::testing::TestWithParam<CornerKeywordCase> {};

// A centre keyword gives the centre of the lower left cell, so the corner lies
// half a cell further west or south; each axis follows its own keyword. Equal
// dx and dy lines stand for the cell size and move NODATA to line 7.
TEST_P(CornerKeywordTest, GivesTheLowerLeftCorner) {
    const CornerKeywordCase& c = GetParam();
    ScratchDir dir;
    TGridHeader header;
    CapturedOutput output;
    // Prints the console output on failure, so the refusal message shows why the header was turned
    // down.
    ASSERT_TRUE(readHeader(dir.write("map.asc", std::string(c.text) + "1 2 3\n"), header, true))
        << output.console();
    EXPECT_DOUBLE_EQ(header.xllcorner, c.xllcorner);
    EXPECT_DOUBLE_EQ(header.yllcorner, c.yllcorner);
    EXPECT_DOUBLE_EQ(header.cellsize, c.cellsize);
    // The grid has 3 columns and 4 rows, so these are the expected upper right corners for every
    // case.
    EXPECT_DOUBLE_EQ(header.xurcorner, c.xllcorner + 3 * c.cellsize);
    EXPECT_DOUBLE_EQ(header.yurcorner, c.yllcorner + 4 * c.cellsize);
    EXPECT_EQ(NO_LAND, c.noData);
    EXPECT_EQ(output.log(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, CornerKeywordTest,
    ::testing::Values(
        CornerKeywordCase{"Corners", kStandardHeader, 10.0, 45.0, 0.5, -9999},
        CornerKeywordCase{"Centres",
                          "ncols 3\nnrows 4\nxllcenter 10.25\nyllcenter 45.25\ncellsize "
                          "0.5\nNODATA_value -9999\n",
                          10.0, 45.0, 0.5, -9999},
        CornerKeywordCase{"CentresInCapitals",
                          "NCOLS 3\nNROWS 4\nXLLCENTER 10.25\nYLLCENTER 45.25\nCELLSIZE "
                          "0.5\nNODATA_VALUE -9999\n",
                          10.0, 45.0, 0.5, -9999},
        CornerKeywordCase{"BritishSpelling",
                          "ncols 3\nnrows 4\nxllcentre 10.25\nyllcentre 45.25\ncellsize "
                          "0.5\nNODATA_value -9999\n",
                          10.0, 45.0, 0.5, -9999},
        CornerKeywordCase{"CornerXCentreY",
                          "ncols 3\nnrows 4\nxllcorner 10\nyllcenter 45.25\ncellsize "
                          "0.5\nNODATA_value -9999\n",
                          10.0, 45.0, 0.5, -9999},
        CornerKeywordCase{"CentreXCornerY",
                          "ncols 3\nnrows 4\nxllcenter 10.25\nyllcorner 45\ncellsize "
                          "0.5\nNODATA_value -9999\n",
                          10.0, 45.0, 0.5, -9999},
        CornerKeywordCase{"EqualDxAndDy",
                          "ncols 3\nnrows 4\nxllcorner 10\nyllcorner 45\ndx 0.5\ndy "
                          "0.5\nNODATA_value -1\n",
                          10.0, 45.0, 0.5, -1},
        CornerKeywordCase{"DyBeforeDxWithCentres",
                          "ncols 3\nnrows 4\nxllcenter 10.25\nyllcenter 45.25\nDY 0.5\nDX "
                          "0.5\nNODATA_value -1\n",
                          10.0, 45.0, 0.5, -1}),
    caseName);

// A map whose header gives centres matches a map giving the same grid by corners.
TEST(GridHeaderTest, ACentreHeaderMatchesTheSameGridGivenByCorners) {
    ScratchDir dir;
    TGridHeader header = firstHeader(dir);
    CapturedOutput output;
    EXPECT_TRUE(readHeader(dir.write("centres.asc",
                                     "ncols 3\nnrows 4\nxllcenter 10.25\nyllcenter "
                                     "45.25\ncellsize 0.5\nNODATA_value -9999\n"),
                           header, false));
    EXPECT_EQ(output.log(), "");
}

// Non-square cells are refused for every map, not only the first one read.
TEST(GridHeaderTest, NonSquareCellsAreRefusedInALaterMapToo) {
    ScratchDir dir;
    TGridHeader header = firstHeader(dir);
    const std::string path = dir.write("other.asc",
                                       "ncols 3\nnrows 4\nxllcorner 10\nyllcorner 45\ndx "
                                       "0.5\ndy 0.25\nNODATA_value -9999\n");
    CapturedOutput output;
    EXPECT_FALSE(readHeader(path, header, false));
    // Only the start of the refusal is checked. Finding it proves the later map was checked for
    // square cells rather than only compared.
    EXPECT_NE(output.log().find("'" + path +
                                "' is refused: its cells are not square (dx = 0.5, "
                                "dy = 0.25)"),
              std::string::npos)
        << output.log();
}

// The path cannot exist, so the stream fails to open. The reader returns false without logging,
// leaving any message to the caller.
TEST(GridHeaderTest, AFailedStreamIsRejectedSilently) {
    TGridHeader header;
    std::ifstream missing("/nonexistent/vastrid2/map.asc");
    CapturedOutput output;
    EXPECT_FALSE(header.readGridHeader(missing, true, "/nonexistent/vastrid2/map.asc"));
    EXPECT_EQ(output.log(), "");
}

// The world of veg_4x3.asc: 4 rows, 3 columns of 0.5 from (10, 45) to (11.5, 47).
TGridHeader fixtureWorld() {
    TGridHeader header;
    std::ifstream in(VASTRID2_FIXTURES "/landscape/veg_4x3.asc");
    EXPECT_TRUE(header.readGridHeader(in, true, "veg_4x3.asc"));
    return header;
}

struct PointCase {
    const char* name;
    double x;
    double y;
    bool inWorld;
    int row;
    int column;
};

class PointToCellTest : public ::testing::TestWithParam<PointCase> {};

// row and column start at 99, so the outside cases show that pointToCell writes -1 to both rather
// than leaving them unchanged.
TEST_P(PointToCellTest, MapsPointsToRowsFromTheNorth) {
    const PointCase& c = GetParam();
    const TGridHeader header = fixtureWorld();
    int row = 99;
    int column = 99;
    EXPECT_EQ(header.containsPoint(c.x, c.y), c.inWorld);
    EXPECT_EQ(header.pointToCell(c.x, c.y, row, column), c.inWorld);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(column, c.column);
}

// The expected cells agree with counting from the south edge and flipping. For y = 46: floor((46 -
// 45) / 0.5) = 2, so row 4 - 1 - 2 = 1, the cell north of that boundary. A point on the upper or
// right edge stays in row 0 or column 2. A NaN coordinate lies outside the world.
INSTANTIATE_TEST_SUITE_P(Points, PointToCellTest,
                         ::testing::Values(PointCase{"LowerLeftCorner", 10.0, 45.0, true, 3, 0},
                                           PointCase{"OnTheLeftEdge", 10.0, 46.2, true, 1, 0},
                                           PointCase{"OnTheLowerEdge", 10.7, 45.0, true, 3, 1},
                                           PointCase{"Interior", 11.2, 46.7, true, 0, 2},
                                           PointCase{"OnAnInnerBoundary", 10.5, 46.0, true, 1, 1},
                                           PointCase{"OnTheUpperEdge", 10.2, 47.0, true, 0, 0},
                                           PointCase{"OnTheRightEdge", 11.5, 45.2, true, 3, 2},
                                           PointCase{"UpperRightCorner", 11.5, 47.0, true, 0, 2},
                                           PointCase{"WestOfTheWorld", 9.9, 46.0, false, -1, -1},
                                           PointCase{"NorthOfTheWorld", 10.2, 47.01, false, -1, -1},
                                           PointCase{"NotANumber", std::nan(""), 46.0, false, -1,
                                                     -1}),
                         caseName);

// Whatever the rounding of the corners, no point of the world maps outside the
// matrix: sweep a grid with an awkward cell size and points at and next to
// every edge.
TEST(GridHeaderTest, NoPointOfTheWorldMapsOutsideTheMatrix) {
    ScratchDir dir;
    TGridHeader header;
    ASSERT_TRUE(readHeader(dir.write("map.asc",
                                     "ncols 7\nnrows 6\nxllcorner -180.3\nyllcorner "
                                     "-0.7\ncellsize 0.1\nNODATA_value -9999\n"),
                           header, true));
    const double xs[] = {
        header.xllcorner, std::nextafter(header.xllcorner, 1e9),  -180.0,
        -179.9,           std::nextafter(header.xurcorner, -1e9), header.xurcorner};
    const double ys[] = {header.yllcorner,
                         std::nextafter(header.yllcorner, 1e9),
                         -0.5,
                         -0.4,
                         std::nextafter(header.yurcorner, -1e9),
                         header.yurcorner};
    for (double x : xs) {
        for (double y : ys) {
            int row = -1;
            int column = -1;
            // Every swept point is inside the world, so pointToCell must accept it and return an
            // index within the matrix.
            ASSERT_TRUE(header.pointToCell(x, y, row, column)) << x << " " << y;
            EXPECT_GE(row, 0);
            EXPECT_LT(row, header.nrows);
            EXPECT_GE(column, 0);
            EXPECT_LT(column, header.ncols);
        }
    }
    int row = -1;
    int column = -1;
    // Beyond staying in range, the two corners must land in the extreme cells: the upper right in
    // row 0 and the last column, the lower left in the last row and column 0.
    ASSERT_TRUE(header.pointToCell(header.xurcorner, header.yurcorner, row, column));
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, header.ncols - 1);
    ASSERT_TRUE(header.pointToCell(header.xllcorner, header.yllcorner, row, column));
    EXPECT_EQ(row, header.nrows - 1);
    EXPECT_EQ(column, 0);
}

}  // namespace
