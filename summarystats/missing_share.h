#pragma once
// The share of missing genes of each sample (setting StatisticsMissingShare =
// 1): one column per sample and data type, after every other column of the
// table, `missing_<sample>` (with the type's prefix, `dna_missing_<sample>`,
// when two or more data types are present, as the other columns).
//
// For a sample of n genes and a data type with L sites (or loci) in the data:
//   missing = (states missing among the sample's n genes at the L sites) / (n L),
// NA for a sample of no gene or a type without site. Sites that are not
// stored (monomorphic, without a gap) hold no missing state: they count in L only.

#include <cstdint>
#include <string>
#include <vector>

#include "summarystats/microsatellite_statistics.h"
#include "summarystats/sequence_statistics.h"
#include "summarystats/statistics_table.h"

double missingShare(const SiteStates& sites, GeneRange sample, int64_t totalSites);
double missingShare(const LocusRepeats& loci, GeneRange sample);

// The data types in the table's order (DNA, SNP, RFLP, microsatellites).
std::vector<StatisticsType> tableOrder(const std::vector<StatisticsType>& typesPresent);

// The column names, each after a tab: types in table order, samples in order.
std::string missingShareHeader(const std::vector<StatisticsType>& typesPresent,
                               const std::vector<std::string>& sampleLabels);

// The cells of one row, each after a tab. sitesOfType: the sites (or loci) of
// each type in the data, by type in table order.
std::string missingShareCells(const std::vector<StatisticsType>& typesPresent,
                              const std::vector<int>& sampleSizes, const SimulationGenes& genes,
                              const std::vector<int64_t>& sitesOfType);

// A header or row line ending in "\n" with cells (each after a tab) added before its end.
std::string withCells(const std::string& line, const std::string& cells);
