#pragma once
// The layout the fuzzers of the observed-data readers read against: samples
// A, B and C of 4, 2 and 0 genes; chromosome 1: three DNA loci then two SNP
// loci; 2: two microsatellites then one RFLP locus; 3: one SNP locus.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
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

// One input of a reader that takes a population map (VCF, Genepop): the first
// byte picks haploid or diploid data (bit 1), a population map of individuals
// i1.. (bit 2) and the noting of gaps as for a mask (bit 3); then the file is
// read with read(path, populations, observed) and its statistics computed.
template <class Read>
int fuzzMappedObservedFile(const uint8_t* data, size_t size, const char* fileName, Read read) {
    scratchFolder();
    const unsigned selector = takeSelector(data, size);
    const ObservedLayout layout = observedLayout((selector & 1u) != 0);
    const std::string path = writeFile(fileName, data, size);
    try {
        PopulationMap populations;
        if ((selector & 2u) != 0) {
            populations = PopulationMap(
                writeFile("popmap.txt", "i1 A\ni2 A\ni3 B\ni4 A\ni5 A\ni6 B\n"), layout);
        }
        ObservedData observed(layout);
        LocusGaps gaps;  // as when the file is the mask of the simulations
        if ((selector & 4u) != 0) observed.recordGaps(&gaps);
        read(path, populations, observed);
        computeStatistics(layout, observed);
    } catch (const TException&) {
    }
    return 0;
}

}  // namespace fuzz_support
