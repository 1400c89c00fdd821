/*
 * Runs the --stats mode, which computes the table row of the user's own data. After the arguments
 * are parsed and the settings file is read, the run records its provenance and builds the layout
 * from the settings. It then reads the optional population map and each data file into a single
 * ObservedData, and checks that every data type was given. It logs the digest of every input file,
 * builds the header and a single row with the column options the simulations use, optionally adds
 * missing-share columns, reports the shares, and writes the result through a staged output file.
 * runObservedStatistics turns an out-of-memory failure into TOutOfMemory.
 */
#include "observeddata/observed_statistics.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>

#include "app/provenance.h"
#include "app/world.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "foundations/sha256.h"
#include "geneticoutput/genetic_file_names.h"
#include "geneticoutput/output_files.h"
#include "geneticoutput/summary_statistics_file.h"
#include "observeddata/data_files.h"
#include "observeddata/observed_data.h"
#include "observeddata/observed_layout.h"
#include "summarystats/missing_share.h"

const char* const kObservedStatisticsUsage =
    "vastrid2 --stats SettingsFilename.txt DATA [DATA ...] [--popmap FILE] [-o OUT]";

namespace {

[[noreturn]] void refuse(const std::string& text) {
    throw TException(my_string(text.c_str()));
}

struct Arguments {
    std::string settings;
    std::vector<std::string> data;
    std::string popmap;
    std::string output;
};

Arguments parseArguments(const std::vector<std::string>& arguments) {
    Arguments parsed;
    std::vector<std::string> positional;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Options may stand anywhere among the arguments; the argument that follows is taken as
        // the file name even if it starts with a dash.
        if (argument == "--popmap" || argument == "-o") {
            if (i + 1 >= arguments.size())
                refuse(argument + " needs a file name. Usage: " + kObservedStatisticsUsage);
            std::string& value = argument == "-o" ? parsed.output : parsed.popmap;
            if (!value.empty())
                refuse(argument + " is given twice. Usage: " + kObservedStatisticsUsage);
            value = arguments[++i];
        } else {
            positional.push_back(argument);
        }
    }
    // The first positional argument is the settings file and every later one is a data file, so at
    // least two are needed.
    if (positional.size() < 2) {
        refuse("--stats needs a settings file and at least one data file. Usage: " +
               std::string(kObservedStatisticsUsage));
    }
    parsed.settings = positional[0];
    parsed.data.assign(positional.begin() + 1, positional.end());
    return parsed;
}

void reportMissingShares(const ObservedLayout& layout, const SimulationGenes& genes,
                         const std::vector<int64_t>& sitesOfType,
                         const std::vector<std::string>& labels) {
    // Both strings are walked field by field from their second character, pairing the k-th header
    // field with the k-th cell, one report line each.
    const std::string header = missingShareHeader(layout.types, labels);
    const std::string cells =
        missingShareCells(layout.types, layout.sampleSizes, genes, sitesOfType);
    reportLine("Share of missing genes per sample and data type:");
    size_t h = 1;
    size_t c = 1;
    while (h < header.size() && c < cells.size()) {
        const size_t hEnd = header.find('\t', h);
        const size_t cEnd = cells.find('\t', c);
        reportLine("  " + header.substr(h, hEnd - h) + "\t" + cells.substr(c, cEnd - c));
        // The last field has no tab after it, so substr took the rest of the string and the walk
        // ends here; it also ends when either string runs out.
        if (hEnd == std::string::npos || cEnd == std::string::npos) break;
        h = hEnd + 1;
        c = cEnd + 1;
    }
}

// The files read, so that the table can be traced to the bytes it came from.
void logInputFiles(const std::vector<std::string>& inputs, const std::vector<std::string>& data) {
    AOS << "Files read by --stats (path, bytes, SHA-256):\n";
    std::vector<std::string> all = inputs;
    all.insert(all.end(), data.begin(), data.end());
    for (const std::string& path : all) {
        // The popmap path is empty when --popmap was not given.
        if (path.empty()) continue;
        std::string digest;
        uint64_t size = 0;
        // A file whose digest cannot be computed is left out of the list without a message.
        if (sha256OfFile(path, digest, size))
            AOS << "  " << path << "  " << size << "  " << digest << "\n";
    }
    AOS << std::flush;
}

}  // namespace

namespace {

int computeObservedStatistics(const std::vector<std::string>& arguments) {
    const Arguments parsed = parseArguments(arguments);
    auto world = std::make_unique<World>();
    TSettings& settings = world->Settings;
    {
        // Opened only to test it, so the refusal can name the working directory before
        // readParameters runs.
        std::ifstream probe(parsed.settings);
        if (!probe.is_open()) {
            refuse("Unable to open setting file. Check its name and retry.\n  the settings file '" +
                   parsed.settings +
                   "' cannot be opened; a relative name is taken from the working directory '" +
                   workingDirectory() + "'");
        }
    }
    settings.fileName = parsed.settings.c_str();
    settings.readParameters(settings.fileName, 0, nullptr, 0);
    // The logged command line is rebuilt with the program and mode names in front of the
    // arguments.
    std::vector<std::string> commandLine = {"vastrid2", "--stats"};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    writeRunProvenance(commandLine, settings);
    warnUnknownSettingsKeys(settings);

    // The layout comes first because the population map checks its sample names against it.
    const ObservedLayout layout = readObservedLayout(*world);
    const PopulationMap populations =
        parsed.popmap.empty() ? PopulationMap() : PopulationMap(parsed.popmap, layout);
    ObservedData data(layout);
    // Files are read in command-line order; each one claims its types, so a type given by two
    // files is refused.
    for (const std::string& file : parsed.data) readObservedDataFile(file, populations, data);
    // Runs only after every file is read, since types may come from different files.
    data.checkEveryTypeGiven();
    logInputFiles({parsed.settings, layout.sampleFile, layout.geneticFile, parsed.popmap},
                  parsed.data);

    const SimulationGenes genes = data.genes();
    // The optional column groups, as the simulations of these settings add them.
    const StatisticsOptions options = SummaryStatisticsFile::optionsOf(settings);
    StatisticsTable table(layout.types, layout.sampleNames, layout.sampleSizes, layout.diploid);
    if (options.sfsClasses > 0) table.addSiteFrequencySpectrum(options.sfsClasses);
    if (options.isolationByDistance) table.addIsolationByDistance(layout.samplePositions);
    const std::vector<int64_t> sitesOfType = data.sitesOfType();
    std::string header = table.header();
    // Row index 0 is the single observed row.
    std::string row = table.row(0, genes);
    // The missing-share columns join the file only when the key exists and equals 1; the shares
    // are reported to the log either way.
    if (settings.parameterExists("StatisticsMissingShare") &&
        settings.getIntParameter("StatisticsMissingShare", false) == 1) {
        header = withCells(header, missingShareHeader(layout.types, table.sampleLabels()));
        row =
            withCells(row, missingShareCells(layout.types, layout.sampleSizes, genes, sitesOfType));
    }
    reportMissingShares(layout, genes, sitesOfType, table.sampleLabels());

    std::string output = parsed.output;
    // Without -o, the name is built from the settings file and the sample path, and its directory
    // is created first.
    if (output.empty()) {
        const GeneticOutputNames names =
            makeGeneticOutputNames(settings.fileName.c_str(), world->ExtractSamPath().c_str());
        createOutputDirectory(names.directory);
        output = names.base() + "_observed_stats.tsv";
    }
    // The output is written under a staged name and takes its final name only at commit, after
    // header and row are written.
    StagedOutputFile file;
    file.open(output);
    file.stream() << header << row;
    file.commit();
    reportLine("Observed statistics written to '" + output + "'");
    AOS << "End of Program!!" << std::endl;
    return 0;
}

}  // namespace

int runObservedStatistics(const std::vector<std::string>& arguments) {
    try {
        return computeObservedStatistics(arguments);
    } catch (const std::bad_alloc&) {
        throw TOutOfMemory(
            "the observed data need more memory than this machine can give: the genes of the "
            "sample file times the loci of the genetic parameter file are held in memory");
    }
}
