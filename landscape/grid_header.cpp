#include "landscape/grid_header.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "foundations/log.h"

int32_t NO_LAND = -9999;

namespace {

// Both the log and the console get every report about a bad grid file.
void report(const my_string& line) {
    AOS << line << std::endl;
    std::cout << line << std::endl;
}

my_string quoted(const my_string& fileName) {
    return fileName.empty() ? my_string("(unnamed)") : my_string("'") + fileName + "'";
}

my_string inFileLine(const my_string& fileName) {
    return my_string("  in file ") + quoted(fileName);
}

// The keyword is one word; the value follows with the stream's numeric
// extraction; the rest of the line is dropped. A header line that ends the file
// is still read. The keyword is handed back in lower case: most keywords are
// taken by position and never examined, but a few name another meaning of the
// line (a centre instead of a corner, dx instead of cellsize).
template <typename Value>
bool readHeaderLine(std::ifstream& in, Value& value, std::string& keyword) {
    my_string word;
    in >> word;
    in >> value;
    if (in.fail()) return false;
    keyword = word.c_str();
    for (char& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    my_string rest;
    rest.read_line(in);
    return true;
}

bool isCentreKeyword(const std::string& keyword, char axis) {
    return keyword == std::string(1, axis) + "llcenter" ||
           keyword == std::string(1, axis) + "llcentre";
}

}  // namespace

bool TGridHeader::readGridHeader(std::ifstream& in, bool first, const my_string& fileName) {
    if (in.fail()) return false;

    const int32_t previousColumns = ncols;
    const int32_t previousRows = nrows;
    const double previousXll = xllcorner;
    const double previousYll = yllcorner;
    const double previousCellsize = cellsize;

    // Fields are overwritten as they are read, even when the header is then refused.
    // A map written with non-square cells (as GDAL does) gives dx and dy on two
    // lines where cellsize is due, which moves the NODATA line down by one.
    std::string xKeyword;
    std::string yKeyword;
    std::string sizeKeyword;
    std::string ignored;
    double secondSize = 0.0;
    std::string secondSizeKeyword;
    const char* unreadable = nullptr;
    std::ostringstream refusal;
    if (!readHeaderLine(in, ncols, ignored)) {
        unreadable = "line 1 (ncols)";
    } else if (!readHeaderLine(in, nrows, ignored)) {
        unreadable = "line 2 (nrows)";
    } else if (!readHeaderLine(in, xllcorner, xKeyword)) {
        unreadable = "line 3 (xllcorner)";
    } else if (!readHeaderLine(in, yllcorner, yKeyword)) {
        unreadable = "line 4 (yllcorner)";
    } else if (!readHeaderLine(in, cellsize, sizeKeyword)) {
        unreadable = "line 5 (cellsize)";
    } else if (sizeKeyword == "dx" || sizeKeyword == "dy") {
        const char* other = sizeKeyword == "dx" ? "dy" : "dx";
        if (!readHeaderLine(in, secondSize, secondSizeKeyword)) {
            unreadable = sizeKeyword == "dx" ? "line 6 (dy)" : "line 6 (dx)";
        } else if (secondSizeKeyword != other) {
            refusal << "line 5 gives " << sizeKeyword << " but line 6 gives '" << secondSizeKeyword
                    << "' instead of " << other
                    << "; write one cellsize line, or dx and dy on two lines";
        } else if (!(secondSize == cellsize)) {
            const double dx = sizeKeyword == "dx" ? cellsize : secondSize;
            const double dy = sizeKeyword == "dx" ? secondSize : cellsize;
            refusal << "its cells are not square (dx = " << dx << ", dy = " << dy
                    << "); cells must be square: resample the map to one cell size "
                       "(for example gdalwarp -tr "
                    << dx << " " << dx << ") and write it with a cellsize line";
        } else if (!readHeaderLine(in, NO_LAND, ignored)) {
            unreadable = "line 7 (NODATA_value)";
        }
    } else if (!readHeaderLine(in, NO_LAND, ignored)) {
        unreadable = "line 6 (NODATA_value)";
    }
    if (unreadable != nullptr) {
        report(my_string("ERROR: the header of the grid file ") + quoted(fileName) +
               " cannot be read: the file ends or holds no number where the value of " +
               unreadable + " is due");
        return false;
    }
    if (!refusal.str().empty()) {
        report(my_string("ERROR: the header of the grid file ") + quoted(fileName) +
               " is refused: " + refusal.str().c_str());
        return false;
    }
    // xllcenter and yllcenter give the centre of the lower left cell; each axis
    // is taken on its own, so a header may mix a corner and a centre.
    if (isCentreKeyword(xKeyword, 'x')) xllcorner -= cellsize / 2.0;
    if (isCentreKeyword(yKeyword, 'y')) yllcorner -= cellsize / 2.0;

    if (first) {
        // The maps read later are compared with this header, so only it needs
        // to describe a usable grid.
        std::ostringstream problem;
        if (ncols <= 0) {
            problem << "ncols must be at least 1, found " << ncols;
        } else if (nrows <= 0) {
            problem << "nrows must be at least 1, found " << nrows;
        } else if (!(cellsize > 0.0) || !std::isfinite(cellsize)) {
            problem << "cellsize must be a positive number, found " << cellsize;
        } else if (!std::isfinite(xllcorner) || !std::isfinite(yllcorner)) {
            problem << "the lower left corner must be finite, found (" << xllcorner << ", "
                    << yllcorner << ")";
        } else if (!std::isfinite(xllcorner + ncols * cellsize) ||
                   !std::isfinite(yllcorner + nrows * cellsize)) {
            // The cell of a point is found from its distance to the corners.
            problem << "the upper right corner must be finite, found ("
                    << xllcorner + ncols * cellsize << ", " << yllcorner + nrows * cellsize
                    << ")";
        } else if (static_cast<int64_t>(nrows) * ncols > kMaxCells) {
            problem << "nrows x ncols = " << static_cast<int64_t>(nrows) * ncols
                    << " cells, more than the " << kMaxCells << " cells a world can hold";
        }
        if (!problem.str().empty()) {
            report(my_string("ERROR: the header of the grid file ") + quoted(fileName) +
                   " is refused: " + problem.str().c_str());
            return false;
        }
    } else {
        const char* difference = nullptr;
        if (ncols != previousColumns) {
            difference = "      ERROR: the number of columns is not equal among all input maps}";
        } else if (nrows != previousRows) {
            difference = "      ERROR: the number of rows is not equal among all input maps}";
        } else if (xllcorner != previousXll) {
            difference =
                "      ERROR: the lower left x coordinate is not equal among all input maps}";
        } else if (yllcorner != previousYll) {
            difference =
                "      ERROR: the lower left y coordinate is not equal among all input maps}";
        } else if (cellsize != previousCellsize) {
            difference = "      ERROR: the cell size is not equal among all input maps}";
        }
        if (difference != nullptr) {
            report(difference);
            report(inFileLine(fileName));
            return false;
        }
    }

    xurcorner = xllcorner + ncols * cellsize;
    yurcorner = yllcorner + nrows * cellsize;
    return true;
}

bool TGridHeader::containsPoint(double x, double y) const {
    return xllcorner <= x && x <= xurcorner && yllcorner <= y && y <= yurcorner;
}

bool TGridHeader::pointToCell(double x, double y, int& row, int& column) const {
    if (!containsPoint(x, y) || nrows <= 0 || ncols <= 0) {
        row = -1;
        column = -1;
        return false;
    }
    // In the world the quotients lie in [0, nrows] and [0, ncols] (up to rounding),
    // so the truncated values fit an int; the upper and right edges, and any
    // rounding past them, fold onto the first row and the last column.
    row = nrows - 1 - static_cast<int>(std::fabs(yllcorner - y) / cellsize);
    column = static_cast<int>(std::fabs(xllcorner - x) / cellsize);
    if (row < 0) row = 0;
    if (column > ncols - 1) column = ncols - 1;
    return true;
}
