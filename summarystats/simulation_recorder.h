#pragma once
// Reads the sampled genes' states of the genetic run from memory (the leaves
// of the genealogy just mutated), chromosome by chromosome, into the plain
// arrays the statistics work on. The samples are those of the sample file, in
// its order, whether or not this run could use them, so that runs of the same
// inputs share their columns; a sample left out (off the world, on water, not
// colonised or too small, or after a wrong layer) has no gene. The genes are
// those of the project file's data section, each sample's in its deme's order.

#include <string>
#include <vector>

#include "summarystats/statistics_table.h"

class TDemeCollection;

struct SampleLayout {
    std::vector<std::string> names;
    std::vector<int> sizes;  // genes
    std::vector<GeoPosition> positions;  // as the sample file gives them
};

SampleLayout sampleLayoutOf(const TDemeCollection& demes);

// The statistics type of a locus data-type code; false for a code with none.
bool statisticsTypeOf(int dataTypeCode, StatisticsType& type);

// Genes to record as missing, by chromosome (from 0) and locus (from 0 on
// its chromosome): gene numbers of the recorder's layout.
using LocusGaps = std::vector<std::vector<std::vector<int>>>;

class SimulationRecorder {
  public:
    // From now on the genes of gaps are recorded as missing at their loci
    // (null: none), before a site is kept or dropped.
    void setGaps(const LocusGaps* gaps) { gaps_ = gaps; }
    // Forgets the genes recorded so far and marks every type without data
    // until a chromosome holding it is recorded; numGenes: genes of the layout.
    void start(int numGenes);
    // After the mutation pass of a chromosome: its polymorphic DNA, SNP and
    // RFLP sites (SNP states 0 and 2 are both the ancestral allele), marked as
    // a chromosome of each sequence type it holds, and all its microsatellite
    // loci.
    void recordChromosome(const TDemeCollection& demes);
    const SimulationGenes& genes() const { return genes_; }

  private:
    SimulationGenes genes_;
    const LocusGaps* gaps_ = nullptr;
};
