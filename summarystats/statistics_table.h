#pragma once
// The summary-statistics table: its column names and one row per genetic
// simulation, tab-separated.
//
// Columns, after `simulation` (counted from 1), for each data type present in
// the genetic parameter file, in the order DNA, SNP, RFLP, microsatellites,
// with every sample given (a sample of no gene has NA in its columns and in
// those of its pairs, so the header never depends on which samples a run
// could use):
//   sequence types   S, pi, thetaW, tajimaD, nhap, hapdiv (and ho with
//                    diploid data), each per sample then for all samples
//                    pooled (`<stat>_<sample>` ..., `<stat>_all`), then per
//                    pair of samples (file order) `dxy_<a>_<b>`, then
//                    `fst_<a>_<b>`;
//   microsatellites  nall, he, range, var, M (and ho), the same way, then
//                    `dxy_<a>_<b>` (mean hb) and `fst_<a>_<b>`.
// With two or more data types present, every column of a type but
// `simulation` starts with its type: `dna_`, `snp_`, `rflp_`, `msat_`.
// Sample names are written with every byte other than ASCII letters, digits,
// '.', '-' and '_' replaced by '_', byte by byte whatever the encoding (a
// two-byte UTF-8 character gives "__"); a name already used (or "all") gets
// ".<k>" added, k its place among the samples.
// Numbers: "NA" where undefined; whole numbers as integers; others with six
// significant digits (printf "%.6g").
//
// Two optional groups of columns follow every column above, data type by data
// type in the same order and with the same prefixes (off unless added, so a
// table without them is the table above):
//   addSiteFrequencySpectrum(K)  DNA and SNP: `sfs_1` .. `sfs_K`, the folded
//                    spectrum of all samples pooled (site_frequency_spectrum.h);
//   addIsolationByDistance       every type: `ibd_slope`, `ibd_r` over the
//                    pairs' fst (isolation_by_distance.h, great_circle.h).
// A data type without data in a simulation (every chromosome holding it lost
// its genealogy) has NA in all its columns.

#include <string>
#include <vector>

#include "summarystats/great_circle.h"
#include "summarystats/microsatellite_statistics.h"
#include "summarystats/sequence_statistics.h"

enum class StatisticsType { Dna, Snp, Rflp, Microsatellite };

// The sampled genes of one simulation, in sample order: the polymorphic sites
// of each sequence type and every microsatellite locus.
struct SimulationGenes {
    explicit SimulationGenes(int numGenes = 0)
        : dna(numGenes), snp(numGenes), rflp(numGenes), microsatellites(numGenes) {}
    SiteStates dna;
    SiteStates snp;
    SiteStates rflp;
    LocusRepeats microsatellites;

    const SiteStates& sequences(StatisticsType type) const;
    void clear();

    // A type is without data when no chromosome holding it was recorded (the
    // recorder marks each type so at the start of a simulation); genes filled
    // by hand have every type.
    void setWithoutData(StatisticsType type, bool without) {
        withoutData_[static_cast<int>(type)] = without;
    }
    bool hasData(StatisticsType type) const { return !withoutData_[static_cast<int>(type)]; }

  private:
    bool withoutData_[4] = {false, false, false, false};
};

class StatisticsTable {
  public:
    // typesPresent in any order; sampleSizes in genes, samples in gene order.
    StatisticsTable(const std::vector<StatisticsType>& typesPresent,
                    const std::vector<std::string>& sampleNames,
                    const std::vector<int>& sampleSizes, bool diploid);

    // The optional column groups (see above); classes: 0 (none) or
    // kMinSfsClasses .. kMaxSfsClasses; positions: one per sample, in order.
    void addSiteFrequencySpectrum(int classes);
    void addIsolationByDistance(const std::vector<GeoPosition>& positions);

    const std::vector<std::string>& sampleLabels() const { return labels_; }
    int numGenes() const;
    // The header line and the line of simulation sim, each ending in "\n".
    std::string header() const;
    std::string row(int sim, const SimulationGenes& genes) const;

  private:
    bool hasSpectrum(StatisticsType type) const;

    std::vector<StatisticsType> types_;
    std::vector<std::string> labels_;
    std::vector<GeneRange> samples_;
    bool diploid_;
    int sfsClasses_ = 0;
    bool isolationByDistance_ = false;
    std::vector<double> pairKilometres_;  // pairs in column order
};

// The prefix of a type's columns when several types are present: "dna_" ...
const char* statisticsTypePrefix(StatisticsType type);
// A value as written in the table.
std::string formatStatistic(double value);
// A sample name as written in column names (before being made unique).
std::string cleanSampleName(const std::string& name);
