#pragma once
// The summary statistics of every genetic simulation (setting
// SummaryStatisticsFile = 1) in one tab-separated file B_stats.tsv: a header
// line, then one row per simulation, added and flushed as the simulation
// ends. The file is staged like the other outputs: partial_B_stats.tsv holds
// the rows written so far and is renamed into place at the end of the run.
// Columns and formulas: summarystats/statistics_table.h; SfsClasses and
// IsolationByDistance add the optional groups of columns. With
// StatisticsMissingShare = 1 the shares of missing genes end every row; with
// MissingDataMask the genes missing in that observed data file are missing in
// every simulation's statistics too.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundations/containers.h"
#include "geneticoutput/output_files.h"
#include "summarystats/simulation_recorder.h"
#include "summarystats/statistics_table.h"

class TDemeCollection;
class TSettings;

// The optional column groups of the table: SfsClasses (0, no spectrum, or
// 2 .. 20 classes) and IsolationByDistance (0 or 1); both 0 when absent.
struct StatisticsOptions {
    int sfsClasses = 0;
    bool isolationByDistance = false;
};

class SummaryStatisticsFile {
  public:
    // The keys' values; a value out of range raises a TException naming the
    // settings file, the line, the key and the value.
    static StatisticsOptions optionsOf(TSettings& settings);

    // Reads SummaryStatisticsFile, the options and StatisticsMissingShare.
    void configure(TSettings& settings);
    // Once every chromosome's data types are noted: reads the observed data
    // file MissingDataMask (with the population map MissingDataMaskPopmap) when
    // given, whose missing genes are then missing in every simulation's
    // statistics. Raises TException when it cannot be used.
    void readMissingDataMask(TSettings& settings);
    bool enabled() const { return enabled_; }
    // The data types of a chromosome of the genetic parameter file (each
    // chromosome once, before the run): they decide the columns.
    void noteDataTypes(const MY_TArrayAsVector<int>& locusTypes);
    // Creates the staged file B_stats.tsv, base: the genetic outputs' base
    // name B (its folder must exist).
    void open(const std::string& base);
    // After the mutation pass of a chromosome.
    void recordChromosome(const TDemeCollection& demes);
    // At the end of simulation sim: its row (and the header before the first).
    void writeSimulation(const TDemeCollection& demes, int sim);
    // At the end of the run: renames the file into place.
    void commit();

    static std::string fileName(const std::string& base) { return base + "_stats.tsv"; }

  private:
    void startSimulation(const TDemeCollection& demes);

    bool enabled_ = false;
    StatisticsOptions options_;
    bool missingShares_ = false;  // StatisticsMissingShare = 1
    std::vector<StatisticsType> types_;
    // Loci of each type present, over every chromosome.
    std::map<StatisticsType, int64_t> lociOfType_;
    std::vector<int> sampleSizes_;
    // Every chromosome's locus types, as noted.
    std::vector<std::vector<int>> chromosomes_;
    // The mask's gaps: genes of the sample file's layout, then of the table's.
    LocusGaps maskGaps_;
    std::vector<int> maskSampleSizes_;
    bool masked_ = false;
    LocusGaps gaps_;
    std::unique_ptr<StatisticsTable> table_;
    SimulationRecorder recorder_;
    bool recording_ = false;
    bool headerWritten_ = false;
    StagedOutputFile file_;
};
