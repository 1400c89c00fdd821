#pragma once
// The settings store: one key=value file read once, answering typed queries for
// the rest of the run. It also derives the process-wide layer count and the
// Baird-lattice switch, and carries the world grid header.

#include <map>
#include <string>
#include <vector>

#include "foundations/my_string.h"
#include "landscape/grid_header.h"

// Number of layers (populations) per cell, 1 or 2; set by every settings read.
extern int NbDemePerCell;
// Layer count of the previous world, kept so its history is released with the
// layer count it was built with.
extern int previousNbDemePerCell;
// Baird-lattice migration rates switched on by AllowBairdEfficientLattice = 1.
extern bool UsingBairdLattice;

// Values keep the carriage return of a line with Windows line ends, so a file
// they name cannot be opened. For such a name, the line that explains it (to
// follow the message about the file); the empty text for any other name.
my_string windowsLineEndNote(const my_string& fileName);
// For a relative name, the line that gives the working directory it is taken
// from; the empty text for an absolute or empty one.
my_string workingDirectoryNote(const my_string& fileName);
// Called after a file named in the settings could not be opened: writes both
// lines above, when they apply, to the log and the console.
void reportWindowsLineEndInName(const my_string& fileName);

// One line of the settings file that gave a key: its number (from 1), its text
// with the comment cut off, and the key it gave.
struct TSettingsLine {
    int number = 0;
    my_string text;
    my_string key;
};

class TSettings {
public:
    TSettings() = default;
    virtual ~TSettings() = default;

    // Reads the file; extra texts (count of them) are further lines appended to
    // the file's, and keepPrevious keeps the entries already held.
    void readParameters(my_string fileName, int count, my_string* extra, const int& keepPrevious);

    int getIntParameter(my_string key, bool required);
    double getdoubleParameter(my_string key, bool required);
    my_string getParameter(my_string key, bool required);
    bool parameterExists(my_string key) const;
    // The lines of the last file read that gave a key, in file order.
    const std::vector<TSettingsLine>& linesRead() const { return linesRead_; }
    // The number of the last line that gave the key, 0 when none did.
    int lastLineOf(const my_string& key) const;

    // Direct write: inserts the key with an empty value when missing.
    my_string& operator[](const my_string& key) { return entries_[key]; }

    my_string fileName;
    TGridHeader worldGridHeader;
    int numberOfPopulationSources = 0;
    int lgmVegetation = 0;  // 1 when LGMVegetationFile is given

private:
    // The key stored, or the empty text when the line gives none.
    my_string storeLine(my_string line);
    const my_string* find(const my_string& key) const;
    [[noreturn]] static void raiseMissing(const my_string& key);

    std::map<my_string, my_string> entries_;
    std::vector<TSettingsLine> linesRead_;
};

// Refuses a settings value with one message: "KEY=VALUE in the settings file
// 'F' (line N) WHY", raised as a TException.
[[noreturn]] void refuseSettingsValue(const TSettings& settings, const char* key,
                                      const std::string& value, const std::string& why);
