// The population file: a count, then ten values per source, whitespace
// separated. Every record is logged, then checked; the first invalid record
// stops the reading.

#include "landscape/population_source.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <utility>

#include "app/settings.h"
#include "foundations/exception.h"
#include "foundations/log.h"

namespace {

// Reserving for the announced count is capped: the count is the file's word,
// and the list grows with the records actually read.
constexpr int kReserveLimit = 1024;


// Where in the population file a message applies.
std::string whereInFile(const my_string& fileName, int record, int count) {
    // Gives, for record 3 of a file 'pop.txt' that lists 5 sources, "the population file
    // 'pop.txt', record 3 of 5". Every error of the reading uses this wording, so a record can be
    // found by its number.
    std::ostringstream where;
    where << "the population file '" << fileName << "', record " << record << " of " << count;
    return where.str();
}

// A record that fails a check: the check's own line, then where and what.
void reportInvalid(const std::string& message, const my_string& fileName, int record, int count,
                   const std::string& offending) {
    // The check's message stands alone on its first line. The second, indented line adds the place
    // and the offending values, e.g. "  in the population file 'pop.txt', record 2 of 4: layer =
    // 3".
    reportLine(message);
    reportLine("  in " + whereInFile(fileName, record, count) + ": " + offending);
}

// Formats one field the way a settings line would show it: assignment("initialSize", 0) gives
// "initialSize = 0".
template <typename Value>
std::string assignment(const char* field, const Value& value) {
    std::ostringstream text;
    text << field << " = " << value;
    return text.str();
}

// Skips white space as the extraction would, counting the line ends passed,
// so that a source can be found by its line.
void skipBlanksCountingLines(std::istream& in, int& line) {
    for (;;) {
        // peek leaves the character in the stream, and get takes only characters already known to
        // be white space, so the value's first character is still there for the extraction that
        // follows.
        const std::istream::int_type c = in.peek();
        if (c == std::istream::traits_type::eof() || !std::isspace(c)) return;
        // A Windows line end "\r\n" counts once, because only the '\n' adds to the line.
        if (c == '\n') ++line;
        in.get();
    }
}

// Reads one value with the stream's own extraction. On failure, describes
// what stood where the value was due (the word found, or the end of the file).
template <typename Value>
bool readValue(std::istream& in, Value& value, std::string& found, int& line) {
    skipBlanksCountingLines(in, line);
    // The position is taken after the blanks are skipped, so a rewind lands on the value's first
    // character and not on the white space before it.
    const std::streampos start = in.tellg();
    if (in >> value) return true;
    // A failed numeric extraction may already have consumed characters. Clearing the state and
    // seeking back lets the whole word be read for the message: an integer due where "abc" stands
    // gives "'abc' was found".
    in.clear();
    // tellg returns -1 when the position is unknown. No seek is then made, and the word read is
    // whatever follows the consumed characters.
    if (start != std::streampos(-1)) in.seekg(start);
    std::string word;
    if (in >> word) {
        found = "'" + word + "' was found";
    } else {
        found = "the file ends";
    }
    // After the word is read, the stream is set to failed again, so the caller sees the state a
    // plain failed extraction would have left.
    in.setstate(std::ios_base::failbit);
    return false;
}

struct RecordField {
    const char* name;
    const char* kind;
};

// Reads the nine values after the name, in file order. Returns the field that
// could not be read, or null when all were.
const RecordField* readRecordValues(std::istream& in, PopulationSource& source, std::string& found,
                                    int& line) {
    // The entries are in file order, and the nine reads below follow that same order. The returned
    // entry therefore names the value's position within the record, which differs from the order
    // of the PopulationSource fields.
    static const RecordField kFields[] = {
        {"initialSize", "an integer"},
        {"latitude", "a real number"},
        {"longitude", "a real number"},
        {"firstResize", "an integer"},
        {"bottleneckDuration", "an integer"},
        {"secondResize", "an integer"},
        {"preExpansionMigration", "a real number"},
        {"layer", "an integer"},
        {"expansionTime", "an integer"},
    };
    // Reading stops at the first failure. For the record "Alps 100 45.5 x", longitude is reported
    // as due, "a real number", but "'x' was found". Values read before the failure stay in source,
    // which the caller then discards.
    if (!readValue(in, source.initialSize, found, line)) return &kFields[0];
    if (!readValue(in, source.latitude, found, line)) return &kFields[1];
    if (!readValue(in, source.longitude, found, line)) return &kFields[2];
    if (!readValue(in, source.firstResize, found, line)) return &kFields[3];
    if (!readValue(in, source.bottleneckDuration, found, line)) return &kFields[4];
    if (!readValue(in, source.secondResize, found, line)) return &kFields[5];
    if (!readValue(in, source.preExpansionMigration, found, line)) return &kFields[6];
    if (!readValue(in, source.layer, found, line)) return &kFields[7];
    if (!readValue(in, source.expansionTime, found, line)) return &kFields[8];
    return nullptr;
}

void logRecord(const PopulationSource& s, int count) {
    AOS << "ID: " << s.name << ", Initial density: " << s.initialSize << ", Lat: " << s.latitude
        << ", Long: " << s.longitude << ", Initial size: " << s.initialSize
        << ", Long: " << s.longitude;
    if (s.firstResize > 0) {
        AOS << ", Source size before the expansion: " << s.firstResize;
    } else {
        AOS << ", No resize before the expansion: " << s.firstResize;
    }
    if (s.secondResize > 0) {
        AOS << ", Duration of the bottleneck: " << s.bottleneckDuration
            << ", Source size before the bottleneck: " << s.secondResize;
    } else {
        // The first resize is what this part of the line has always shown.
        AOS << ", No bottleneck: " << s.firstResize;
    }
    // The migration before the expansion is shown only when there is more than one source. The
    // expansion time and layer are added only in a run with two demes per cell.
    if (count > 1) {
        AOS << ", Migration from this source before the expansion:" << s.preExpansionMigration;
        if (NbDemePerCell == 2) {
            AOS << ", Expansion time: " << s.expansionTime << ", Layer: " << s.layer;
        }
    } else {
        AOS << ", Only one source, no migration before the expansion.";
    }
    AOS << std::endl;
}

// The checks of one record, in order; false after reporting the first failure.
bool checkRecord(const PopulationSource& s, TSettings& settings, const my_string& fileName,
                 int count) {
    const std::string name = s.name.c_str();
    const int record = s.recordNumber;
    // The checks below run in this order, and only the first failure is reported: a record with
    // both initialSize 0 and layer 5 names only the initial size.
    if (s.initialSize < 1) {
        reportInvalid(
            "****ERROR: Population " + name + " has an initial size of 0 individuals or less!",
            fileName, record, count, assignment("initialSize", s.initialSize));
        return false;
    }
    if (s.firstResize < 0) {
        reportInvalid(
            "****ERROR: Population " + name + " has a first resize of less than 0 individuals!",
            fileName, record, count, assignment("firstResize", s.firstResize));
        return false;
    }
    if (s.secondResize < 0) {
        reportInvalid(
            "****ERROR: Population " + name + " has a second resize of less than 0 individuals!",
            fileName, record, count, assignment("secondResize", s.secondResize));
        return false;
    }
    // The bottleneck lies that many generations before the expansion: a negative
    // duration would never be reached going back in time.
    if (s.bottleneckDuration < 0) {
        reportInvalid("****ERROR: Population " + name +
                          " has a bottleneck duration of less than 0 generations!",
                      fileName, record, count,
                      assignment("bottleneckDuration", s.bottleneckDuration));
        return false;
    }
    // The chance that a lineage of this source moves to another source in a
    // generation before the expansion.
    if (!(s.preExpansionMigration >= 0.0f && s.preExpansionMigration <= 1.0f)) {
        reportInvalid("****ERROR: Population " + name +
                          " has a migration rate before the expansion outside 0 to 1!",
                      fileName, record, count,
                      assignment("preExpansionMigration", s.preExpansionMigration));
        return false;
    }
    // A negative layer has no slot in a cell any more than one too large.
    if (s.layer < 0 || s.layer >= NbDemePerCell) {
        reportInvalid("****ERROR: Population " + name + " has a wrong deme number!", fileName,
                      record, count,
                      assignment("layer", s.layer) + ", the layers of this run are 0 to " +
                          std::to_string(NbDemePerCell - 1));
        return false;
    }
    const int endTime = settings.getIntParameter("EndTime", true);
    // Valid expansion times run from 0 to EndTime - 1: with EndTime 1000, 999 passes and 1000 is
    // refused.
    if (s.expansionTime >= endTime || s.expansionTime < 0) {
        reportInvalid("****ERROR: Population " + name +
                          " has an expansion time outside the range of the number of "
                          "generations simulated!",
                      fileName, record, count,
                      assignment("expansionTime", s.expansionTime) +
                          ", EndTime = " + std::to_string(endTime));
        return false;
    }
    // A layer 0 source must start the run. A layer 0 record with expansion time 5 passes the range
    // check above and is refused here.
    if (s.expansionTime >= 1 && s.layer == 0) {
        reportInvalid(
            "****ERROR: Expansion time of population in layer 0 (" + name + ") must be equal to 0!",
            fileName, record, count, assignment("expansionTime", s.expansionTime));
        return false;
    }
    return true;
}

// Several sources of layer 0 merge into one ancestral population after
// TauValue generations; a bottleneck must fit within that time.
bool checkBottlenecks(const std::vector<PopulationSource>& sources, TSettings& settings,
                      const my_string& fileName) {
    // The check applies only when at least two sources stand in layer 0. With a single layer 0
    // source it is skipped, whatever that source's bottleneck.
    const auto layerZero = std::count_if(sources.begin(), sources.end(),
                                         [](const PopulationSource& s) { return s.layer == 0; });
    if (layerZero < 2) return true;
    const int count = static_cast<int>(sources.size());
    for (const PopulationSource& s : sources) {
        // Only sources with a bottleneck, meaning a positive second resize, are compared. A
        // duration equal to TauValue passes: with TauValue 100, a duration of 100 passes and 101
        // is refused.
        if (s.secondResize <= 0) continue;
        const int tau = settings.getIntParameter("TauValue", true);
        if (s.bottleneckDuration > tau) {
            reportInvalid(std::string("****ERROR: Duration of the bottleneck is too long compared "
                                      "to the tau value for source ") +
                              s.name.c_str(),
                          fileName, s.recordNumber, count,
                          assignment("bottleneckDuration", s.bottleneckDuration) +
                              ", TauValue = " + std::to_string(tau));
            return false;
        }
    }
    return true;
}

// Raises TException with a message that begins "internal error, please report: ". It never
// returns.
[[noreturn]] void internalError(const std::string& what) {
    throw TException(my_string(("internal error, please report: " + what).c_str()));
}

}  // namespace

void PopulationVector::checkIndex(int i) const {
    // Both bounds are checked because the index is a signed int: -1 and count() are refused alike,
    // and on an empty list every index is refused.
    if (i < 0 || i >= count()) {
        internalError("population source " + std::to_string(i) + " requested, the list holds " +
                      std::to_string(count()));
    }
}

PopulationSource& PopulationVector::at(int i) {
    checkIndex(i);
    return sources_[static_cast<size_t>(i)];
}

const PopulationSource& PopulationVector::at(int i) const {
    checkIndex(i);
    return sources_[static_cast<size_t>(i)];
}

void PopulationVector::swapSources(int i, int j) {
    // Going through at checks both indices before anything is exchanged.
    std::swap(at(i), at(j));
}

void PopulationVector::replaceSources(std::vector<PopulationSource> sources) {
    sources_ = std::move(sources);
    // A new list restarts the launch order, so launching begins again at the first source.
    launchPosition_ = 0;
}

bool PopulationVector::takeNextLaunch(int& index) {
    // With 3 sources, successive calls give 0, 1 and 2, then false with the position left at 3.
    if (launchPosition_ >= count()) return false;
    index = launchPosition_++;
    return true;
}

int PopulationVector::ReadPopDensityAndCoordinates_Multideme(const my_string& fileName,
                                                             TSettings& settings) {
    // The list is cleared first, so every early return of 0 below leaves it empty. The file name
    // is kept even when the read fails, so later messages can name the file.
    clear();
    fileName_ = fileName;

    std::ifstream in(fileName.c_str());
    // Lines are counted from 1 and advanced only by the blank skipping. The line recorded for each
    // source is therefore the one its name starts on.
    int line = 1;
    int count = 0;
    std::string problem;
    if (!in.is_open()) {
        problem = "cannot be opened";
    } else {
        std::string found;
        // The count is read with the same extraction as the values. A first word "abc" is reported
        // as "does not begin with the number of population sources ('abc' was found)".
        if (!readValue(in, count, found, line)) {
            // A failed extraction can leave 0 or a clamped value for an out-of-range number. The
            // count is reset so that the log below shows 0.
            count = 0;
            problem = "does not begin with the number of population sources (" + found + ")";
        } else if (count < 0) {
            problem = "gives a negative number of population sources";
        } else if (count == 0) {
            problem = "lists no population source";
        }
    }
    // This line is logged even when the file is refused. It then shows 0, or the negative number
    // that was read.
    AOS << "The number of population source is " << count << std::endl;
    if (!problem.empty()) {
        reportLine("****ERROR: the population file '" + std::string(fileName.c_str()) + "' " +
                   problem);
        if (!in.is_open()) reportWindowsLineEndInName(fileName);
        return 0;
    }

    std::vector<PopulationSource> sources;
    try {
        // An announced count of 50000 reserves room for only 1024 sources. The vector grows beyond
        // that only as records are actually read.
        sources.reserve(static_cast<size_t>(std::min(count, kReserveLimit)));
        for (int record = 1; record <= count; ++record) {
            PopulationSource source;
            source.recordNumber = record;
            std::string name;
            std::string found;
            // The blanks before the name are skipped here rather than by >>, so lineNumber is the
            // line the name itself stands on.
            skipBlanksCountingLines(in, line);
            source.lineNumber = line;
            if (!(in >> name)) {
                reportLine("****ERROR: " + whereInFile(fileName, record, count) +
                           " cannot be read: the name of the source is due but the file ends");
                return 0;
            }
            // kMaxNameLength is 99, so a name of 100 characters is refused. The message gives its
            // length and the name itself.
            if (name.size() > static_cast<size_t>(PopulationSource::kMaxNameLength)) {
                reportLine("****ERROR: " + whereInFile(fileName, record, count) +
                           ": the name of the source has " + std::to_string(name.size()) +
                           " characters, more than the " +
                           std::to_string(PopulationSource::kMaxNameLength) + " allowed: '" + name +
                           "'");
                return 0;
            }
            source.name = name.c_str();
            // The message names the field that failed, its kind and what was found, e.g. "record 2
            // of 3 (source B) cannot be read: layer is due, an integer, but the file ends".
            if (const RecordField* failed = readRecordValues(in, source, found, line)) {
                reportLine("****ERROR: " + whereInFile(fileName, record, count) + " (source " +
                           name + ") cannot be read: " + failed->name + " is due, " + failed->kind +
                           ", but " + found);
                return 0;
            }
            logRecord(source, count);
            // The first invalid record returns 0 at once. The records after it are never read, and
            // the list stays empty from the clear above.
            if (!checkRecord(source, settings, fileName, count)) return 0;
            sources.push_back(std::move(source));
        }
    } catch (const std::bad_alloc&) {
        const std::string message =
            "****ERROR: not enough memory for the sources of the "
            "population file '" +
            std::string(fileName.c_str()) + "'";
        AOS << message << std::endl;
        // The message is logged, then raised as TOutOfMemory with the same text, so a memory
        // failure leaves the function instead of returning 0.
        throw TOutOfMemory(message.c_str());
    }

    // This runs only once all records are in, because it needs the number of layer 0 sources in
    // the whole file.
    if (!checkBottlenecks(sources, settings, fileName)) return 0;

    AOS << "Input file has been sucessfully read!" << std::endl;
    // The list is replaced only after every check has passed. Until here the sources sit in a
    // local vector and this object stays empty.
    replaceSources(std::move(sources));
    return count;
}
