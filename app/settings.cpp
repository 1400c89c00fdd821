/*
 * Implements the settings store. readParameters parses key=value lines into a map and records
 * which line gave each key. It also derives the layer count, the Baird-lattice switch and the LGM
 * vegetation flag. The typed getters answer from the map and throw for a missing required key. The
 * free helpers build the notes that follow a message about a file that could not be opened, and
 * refuseSettingsValue turns one bad value into a TException that names the key, the file and the
 * last line.
 */
#include "app/settings.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>

#include "app/provenance.h"
#include "foundations/exception.h"
#include "foundations/log.h"

// One layer until a settings file has been read.
int NbDemePerCell = 1;
int previousNbDemePerCell = 1;
bool UsingBairdLattice = false;

my_string windowsLineEndNote(const my_string& fileName) {
    const char* name = fileName.c_str();
    const size_t length = std::strlen(name);
    // Only the last character is examined: "veg.txt\r" gets the note, and an empty name never
    // does.
    if (length == 0 || name[length - 1] != '\r') return my_string();
    return my_string(
        "  (the name ends with a carriage return: the settings file has Windows line ends; "
        "convert it with dos2unix or sed -i 's/\\r$//')");
}

my_string workingDirectoryNote(const my_string& fileName) {
    const char* name = fileName.c_str();
    if (name[0] == '/' || name[0] == '\0') return my_string();
    const std::string note = "  (a relative file name is taken from the working directory '" +
                             workingDirectory() + "')";
    return my_string(note.c_str());
}

void reportWindowsLineEndInName(const my_string& fileName) {
    // The two notes are tested separately, so a relative name ending in a carriage return prints
    // both, the line-end note first.
    for (const my_string& note : {windowsLineEndNote(fileName), workingDirectoryNote(fileName)}) {
        if (note.empty()) continue;
        AOS << note << std::endl;
        std::cout << note << std::endl;
    }
}

my_string TSettings::storeLine(my_string line) {
    // Everything after a '#' is a comment, even inside a value.
    line = line.extract_before('#');
    if (line.empty()) return my_string();
    my_string key = line.extract_before('=');
    my_string value = line.extract_after('=');
    key.trim_blanks();
    value.trim_blanks();
    // A line with no key or with an empty value stores nothing, so "Key =" leaves an earlier value
    // of Key in place.
    if (key.empty() || value.empty()) return my_string();
    entries_[key] = value;  // the last line for a key wins
    return key;
}

void TSettings::readParameters(my_string name, int count, my_string* extra,
                               const int& keepPrevious) {
    std::ifstream in(name.c_str(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw TException(my_string("Inputfile '") + name + "' could not be opened!");
    }
    // Even with keepPrevious the entries stay, but linesRead_ is always reset, so line numbers
    // refer only to this file.
    if (!keepPrevious) entries_.clear();
    linesRead_.clear();
    my_string line;
    int lineNumber = 0;
    while (in.good()) {
        line.read_line(in);
        // Every physical line is counted, blank and comment lines included, so the numbers match
        // the file as an editor shows it.
        ++lineNumber;
        const my_string key = storeLine(line);
        if (!key.empty()) {
            TSettingsLine read;
            read.number = lineNumber;
            // The kept text has the comment cut off but is not trimmed.
            read.text = line.extract_before('#');
            read.key = key;
            linesRead_.push_back(read);
        }
    }
    // Extra lines are stored after the file's lines, so they override a key the file also gives.
    // They are not recorded in linesRead_, so lastLineOf gives 0 for a key only they set.
    for (int i = 0; i < count && extra != nullptr; ++i) storeLine(extra[i]);

    lgmVegetation = parameterExists("LGMVegetationFile") ? 1 : 0;
    // DoublePopulationMode is read as required, so a file without it throws here. A value of 1
    // gives two layers; any other value gives one.
    NbDemePerCell = getIntParameter("DoublePopulationMode", true) == 1 ? 2 : 1;
    // AllowBairdEfficientLattice is optional because its existence is tested first; only a value
    // of 1 switches it on.
    UsingBairdLattice = parameterExists("AllowBairdEfficientLattice") &&
                        getIntParameter("AllowBairdEfficientLattice", true) == 1;
}

const my_string* TSettings::find(const my_string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

void TSettings::raiseMissing(const my_string& key) {
    throw TException(my_string("The parameter '") + key + "' is not defined in the inputfile!");
}

int TSettings::getIntParameter(my_string key, bool required) {
    // The text is not checked for format here; checkSettingsValues does that for the keys in its
    // table.
    if (const my_string* value = find(key)) return value->toInt();
    if (required) raiseMissing(key);
    return 0;
}

double TSettings::getdoubleParameter(my_string key, bool required) {
    if (const my_string* value = find(key)) {
        const double number = value->toDouble();
        // A rate or factor of nan or inf would only run on into a wrong result.
        if (!std::isfinite(number)) {
            throw TException(my_string("The value '") + *value + "' of the parameter '" + key +
                             "' in the settings file '" + fileName + "' is not a finite number.");
        }
        return number;
    }
    if (required) raiseMissing(key);
    return 0.0;
}

my_string TSettings::getParameter(my_string key, bool required) {
    if (const my_string* value = find(key)) return *value;
    if (required) raiseMissing(key);
    return my_string();
}

bool TSettings::parameterExists(my_string key) const { return find(key) != nullptr; }

int TSettings::lastLineOf(const my_string& key) const {
    // Scans all lines and keeps the last match, because the last line for a key is the one whose
    // value was stored.
    int number = 0;
    for (const TSettingsLine& line : linesRead_) {
        if (line.key == key) number = line.number;
    }
    return number;
}

void refuseSettingsValue(const TSettings& settings, const char* key, const std::string& value,
                         const std::string& why) {
    // A line of 0 means no line of the last file read gave the key, and the "(line N)" part is
    // then left out.
    const int line = settings.lastLineOf(key);
    throw TException(my_string((std::string(key) + "=" + value + " in the settings file '" +
                                settings.fileName.c_str() + "'" +
                                (line > 0 ? " (line " + std::to_string(line) + ")" : "") + " " +
                                why)
                                   .c_str()));
}
