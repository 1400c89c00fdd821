/*
 * Measures the share of missing entries in each sample and builds the tab-separated header and
 * value cells for them, one column per data type and sample. Types come in a fixed order (DNA,
 * SNP, RFLP, microsatellite), filtered to those present, and header and cells both take that order
 * from tableOrder so their columns line up. withCells appends the cells to an existing output
 * line.
 */
#include "summarystats/missing_share.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace {

const double kNotAvailable = std::numeric_limits<double>::quiet_NaN();

double share(int64_t missing, int genes, int64_t sites) {
    // No genes or no sites gives NaN instead of a division by zero.
    if (genes <= 0 || sites <= 0) return kNotAvailable;
    return static_cast<double>(missing) / (static_cast<double>(genes) * static_cast<double>(sites));
}

}  // namespace

// The denominator is totalSites rather than the stored site count, and sites that are not stored
// add no missing entries.
double missingShare(const SiteStates& sites, GeneRange sample, int64_t totalSites) {
    int64_t missing = 0;
    for (int s = 0; s < sites.numSites(); ++s) {
        const int8_t* states = sites.site(s);
        for (int g = sample.first; g < sample.first + sample.count; ++g) {
            // Any state outside 0 to 3 counts as missing.
            if (states[g] < 0 || states[g] > 3) ++missing;
        }
    }
    return share(missing, sample.count, totalSites);
}

double missingShare(const LocusRepeats& loci, GeneRange sample) {
    int64_t missing = 0;
    for (int l = 0; l < loci.numLoci(); ++l) {
        const int32_t* repeats = loci.locus(l);
        for (int g = sample.first; g < sample.first + sample.count; ++g) {
            if (repeats[g] == kMissingRepeats) ++missing;
        }
    }
    return share(missing, sample.count, loci.numLoci());
}

std::vector<StatisticsType> tableOrder(const std::vector<StatisticsType>& typesPresent) {
    std::vector<StatisticsType> ordered;
    for (StatisticsType type : {StatisticsType::Dna, StatisticsType::Snp, StatisticsType::Rflp,
                                StatisticsType::Microsatellite}) {
        if (std::find(typesPresent.begin(), typesPresent.end(), type) != typesPresent.end())
            ordered.push_back(type);
    }
    return ordered;
}

std::string missingShareHeader(const std::vector<StatisticsType>& typesPresent,
                               const std::vector<std::string>& sampleLabels) {
    const std::vector<StatisticsType> types = tableOrder(typesPresent);
    std::string cells;
    for (StatisticsType type : types) {
        // The type prefix appears only when more than one type is present.
        const std::string prefix = types.size() > 1 ? statisticsTypePrefix(type) : "";
        for (const std::string& label : sampleLabels) cells += "\t" + prefix + "missing_" + label;
    }
    return cells;
}

std::string missingShareCells(const std::vector<StatisticsType>& typesPresent,
                              const std::vector<int>& sampleSizes, const SimulationGenes& genes,
                              const std::vector<int64_t>& sitesOfType) {
    const std::vector<StatisticsType> types = tableOrder(typesPresent);
    std::string cells;
    for (size_t t = 0; t < types.size(); ++t) {
        // sitesOfType is indexed in table order, and an absent entry means zero sites, which gives
        // NaN.
        const int64_t sites = t < sitesOfType.size() ? sitesOfType[t] : 0;
        int first = 0;
        for (int size : sampleSizes) {
            // Samples lie back to back; a negative size becomes an empty range, which yields NaN.
            const GeneRange sample{first, size > 0 ? size : 0};
            first += sample.count;
            const double value =
                types[t] == StatisticsType::Microsatellite
                    ? (sites > 0 ? missingShare(genes.microsatellites, sample) : kNotAvailable)
                    : missingShare(genes.sequences(types[t]), sample, sites);
            cells += '\t';
            cells += formatStatistic(value);
        }
    }
    return cells;
}

std::string withCells(const std::string& line, const std::string& cells) {
    // A trailing newline stays after the appended cells.
    if (!line.empty() && line.back() == '\n') return line.substr(0, line.size() - 1) + cells + "\n";
    return line + cells;
}
