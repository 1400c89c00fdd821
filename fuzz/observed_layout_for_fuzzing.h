#pragma once
// The layout the fuzzers of the observed-data readers read against: samples
// A, B and C of 4, 2 and 0 genes; chromosome 1: three DNA loci then two SNP
// loci; 2: two microsatellites then one RFLP locus; 3: one SNP locus.

#include "genetree/mut_type.h"
#include "observeddata/observed_data.h"

namespace fuzz_support {

inline ObservedLayout observedLayout(bool diploid) {
    ObservedLayout layout;
    layout.sampleFile = "samples.sam";
    layout.geneticFile = "genetics.par";
    layout.diploid = diploid;
    layout.sampleNames = {"A", "B", "C"};
    layout.sampleSizes = {4, 2, 0};
    layout.sampleFirstGene = {0, 4, 6};
    layout.chromosomes = {{DNA, DNA, DNA, SNP, SNP}, {MICROSAT, MICROSAT, RFLP}, {SNP}};
    layout.types = {StatisticsType::Dna, StatisticsType::Snp, StatisticsType::Rflp,
                    StatisticsType::Microsatellite};
    return layout;
}

// Builds the statistics of what was read, as --stats does.
inline void computeStatistics(const ObservedLayout& layout, const ObservedData& data) {
    const StatisticsTable table(layout.types, layout.sampleNames, layout.sampleSizes,
                                layout.diploid);
    const SimulationGenes genes = data.genes();
    (void)table.row(0, genes);
}

}  // namespace fuzz_support
