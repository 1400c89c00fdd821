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
// Sample names are written with every character other than letters, digits,
// '.', '-' and '_' replaced by '_'; a name already used (or "all") gets
// ".<k>" added, k its place among the samples.
// Numbers: "NA" where undefined; whole numbers as integers; others with six
// significant digits (printf "%.6g").

#include <string>
#include <vector>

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
};

class StatisticsTable {
  public:
    // typesPresent in any order; sampleSizes in genes, samples in gene order.
    StatisticsTable(const std::vector<StatisticsType>& typesPresent,
                    const std::vector<std::string>& sampleNames,
                    const std::vector<int>& sampleSizes, bool diploid);

    const std::vector<std::string>& sampleLabels() const { return labels_; }
    int numGenes() const;
    // The header line and the line of simulation sim, each ending in "\n".
    std::string header() const;
    std::string row(int sim, const SimulationGenes& genes) const;

  private:
    std::vector<StatisticsType> types_;
    std::vector<std::string> labels_;
    std::vector<GeneRange> samples_;
    bool diploid_;
};

// A value as written in the table.
std::string formatStatistic(double value);
// A sample name as written in column names (before being made unique).
std::string cleanSampleName(const std::string& name);
