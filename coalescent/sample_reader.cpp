// The sample file: where the genes are sampled. Each accepted sample becomes
// (part of) the deme of its cell and layer.

#include <fstream>
#include <sstream>
#include <string>

#include "app/settings.h"
#include "app/world.h"
#include "coalescent/deme_collection.h"
#include "coalescent/input_report.h"
#include "demography/cell.h"
#include "foundations/log.h"

using coalescent_input::reportLine;
using coalescent_input::reportWhere;

namespace {

// Names the file in every location report.
constexpr char kSamFileRole[] = "sample file";

// One parsed sample line; its fields follow the file's column order.
struct SampleLine {
    std::string name;
    int size = 0;
    int layer = 0;
    float y = 0.0f;  // latitude first
    float x = 0.0f;
};

// The name runs from the start of the line to the first blank (a leading blank
// gives an empty name); the numbers follow, anything after them is ignored.
bool parseSampleLine(const std::string& line, SampleLine& sample) {
    // Example: "pop1 20 0 46.5 6.6" gives name pop1, size 20, layer 0, latitude 46.5 and longitude
    // 6.6.
    const size_t blank = line.find_first_of(" \t");
    sample.name = line.substr(0, blank);
    // A line without a blank reads no numbers from an empty stream, so the parse fails.
    std::istringstream fields(blank == std::string::npos ? std::string() : line.substr(blank));
    return static_cast<bool>(fields >> sample.size >> sample.layer >> sample.y >> sample.x);
}

}  // namespace

// Returns 0 on errors that reject the file and 1 otherwise, even when samples were left out. With
// checkOnly, it validates and counts without clearing or filling the lists, checking density or
// adding demes. reportLeftOut silences only the warnings about samples left out.
int TDemeCollection::readCoalSimParams(bool checkOnly, bool reportLeftOut) {
    // Every sample of the file, used or not, names its columns of the summary
    // statistics and gives its place for their distances.
    auto keepSampleOfFile = [this](const SampleLine& sample) {
        sampleFileNames.push_back(sample.name);
        sampleFileCoordinates.push_back(TSampleCoordinates{sample.y, sample.x});
    };
    TSettings& settings = owner->Settings;
    const std::string fileName = settings.getParameter("SampleFile", true).c_str();
    const int genotypic = settings.getIntParameter("GenotypicData", true);
    const int endTime = settings.getIntParameter("EndTime", true);

    std::ifstream in(fileName.c_str());
    if (!in.is_open()) {
        AOS << "\nthe .sam file has not been read\n";
        reportWhere(kSamFileRole, fileName, 0, "the file cannot be opened");
        reportWindowsLineEndInName(my_string(fileName.c_str()));
        return 0;
    }
    std::string line;
    int lineNumber = 1;
    int numSamples = 0;
    {
        std::istringstream fields;
        // When no line can be read, the stream stays empty and the count below fails to parse.
        if (coalescent_input::readTextLine(in, line)) fields.str(line);
        if (!(fields >> numSamples) || numSamples < 0) {
            AOS << "\nthe .sam file has not been read\n";
            reportWhere(kSamFileRole, fileName, 1,
                        "the first line must give the number of samples (\"" + line + "\")");
            return 0;
        }
    }
    // When only checking, lists filled by an earlier call are kept.
    if (!checkOnly) {
        sampleList.clear();
        sampleFileNames.clear();
        sampleFileCoordinates.clear();
    }
    // The counters are reset on every call, checking or not.
    samplesInFile = numSamples;
    samplesLeftOut = 0;
    genesLeftOut = 0;
    genesInFile = 0;
    // Warnings about samples left out; quiet when only counting.
    auto warn = [&](const std::string& text) {
        if (reportLeftOut) reportLine(text);
    };
    auto warnWhere = [&](int number, const std::string& text) {
        if (reportLeftOut) reportWhere(kSamFileRole, fileName, number, text);
    };
    auto leaveOut = [&](const SampleLine& left) {
        ++samplesLeftOut;
        genesLeftOut += left.size;
    };

    const TGridHeader& header = settings.worldGridHeader;
    bool sampleDropped = false;
    bool namesOnly = false;  // after a wrong layer: the samples are not used
    for (int i = 0; i < numSamples; ++i) {
        ++lineNumber;
        SampleLine sample;
        if (namesOnly) {
            // Their names still name the columns of the summary statistics.
            if (!coalescent_input::readTextLine(in, line) || !parseSampleLine(line, sample)) break;
            if (!checkOnly) keepSampleOfFile(sample);
            continue;
        }
        if (!coalescent_input::readTextLine(in, line)) {
            AOS << "\nthe .sam file has not been read\n";
            reportWhere(kSamFileRole, fileName, 0,
                        "the file ends after " + std::to_string(i) + " of its " +
                            std::to_string(numSamples) + " samples");
            return 0;
        }
        // A name of 10000 characters or more would become an empty text.
        if (!parseSampleLine(line, sample) || sample.size < 0 ||
            sample.name.size() >= static_cast<size_t>(my_string::kMaxLength)) {
            AOS << "\nthe .sam file has not been read\n";
            reportWhere(kSamFileRole, fileName, lineNumber,
                        "a sample line needs a name (under 10000 characters), a size (0 or "
                        "more), a layer, a latitude and a longitude (\"" +
                            line + "\")");
            return 0;
        }
        // The sample is kept before the checks below, so left-out samples still name their
        // columns.
        if (!checkOnly) keepSampleOfFile(sample);
        // genesInFile counts left-out samples' genes too.
        genesInFile += sample.size;
        const std::string quotedName = "'" + sample.name + "'";

        // An odd size such as 7 rejects the whole file when genotypic data is simulated.
        if (genotypic != 0 && sample.size % 2 != 0) {
            const std::string text =
                " ERROR: When simulating genotypic data, each (haploid) sample size\n"
                " must be an even number. Please correct your sample file (*.sam).";
            reportLine(text);
            reportWhere(kSamFileRole, fileName, lineNumber,
                        "sample " + quotedName + " has " + std::to_string(sample.size) + " genes");
            return 0;
        }
        int row = -1;
        int column = -1;
        if (!header.pointToCell(static_cast<double>(sample.x), static_cast<double>(sample.y), row,
                                column)) {
            warn(" ERROR: [the population " + quotedName + " is out of World coordinates!]");
            std::ostringstream where;
            where << "latitude " << sample.y << ", longitude " << sample.x;
            warnWhere(lineNumber, where.str());
            leaveOut(sample);
            continue;
        }
        // A bad layer leaves out this sample and all after it. Example: 10 samples with the bad
        // layer at i = 3 adds 1 + 6 to samplesLeftOut, though genesLeftOut gains only this
        // sample's genes.
        if (sample.layer < 0 || sample.layer >= NbDemePerCell) {
            warn("ERROR:[the no of deme # " + sample.name + " does not exist!]");
            warnWhere(lineNumber, "layer " + std::to_string(sample.layer) +
                                      "; this sample and the ones after it are not used");
            leaveOut(sample);
            samplesLeftOut += numSamples - i - 1;
            namesOnly = true;
            continue;
        }
        cell* sampleCell = owner->grid.at(row, column);
        // A missing cell or one not above sea drops only this sample.
        if (sampleCell == nullptr || !sampleCell->aboveSea) {
            // The general note is written once, before the first such drop.
            if (!sampleDropped) {
                warn("\nOne or more samples can not be used, see vastrid2.log for more details.");
            }
            sampleDropped = true;
            warn(" WARNING: [the population " + quotedName + " is on the water!]");
            warn("WARNING: [the population " + quotedName + " is on the water!]");
            warnWhere(lineNumber,
                      "row " + std::to_string(row) + ", column " + std::to_string(column));
            leaveOut(sample);
            continue;
        }
        // Before the run there is no density to compare with.
        if (checkOnly) continue;
        const int density =
            sampleCell->history != nullptr ? sampleCell->getN(endTime, sample.layer) : 0;
        if (density < sample.size) {
            reportLine(" WARNING:  [the population " + quotedName +
                       " has not been colonised or it's density (" + std::to_string(density) +
                       ") is smaller than the sample size (" + std::to_string(sample.size) + ")!]");
            reportWhere(kSamFileRole, fileName, lineNumber,
                        "row " + std::to_string(row) + ", column " + std::to_string(column) +
                            ", layer " + std::to_string(sample.layer) + ", generation " +
                            std::to_string(endTime));
            sampleDropped = true;
            leaveOut(sample);
            continue;
        }
        if (settings.getIntParameter("ImmigDistrFile", false) == 1) {
            owner->CountAndWriteImmigrants(row, column, sample.layer);
        }
        // The sample's position i in the file goes with its deme.
        addDeme(sampleCell, my_string(sample.name.c_str()), sample.size, sample.layer, i);
    }
    return 1;
}
