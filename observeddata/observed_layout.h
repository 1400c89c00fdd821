#pragma once
// What the observed data must match, read from the settings of the
// simulations: the samples of the sample file (names and sizes in genes, in
// file order), the chromosomes of the genetic parameter file (the data type of
// each linked locus) and whether genes come in diploid individuals. The genes
// of the observed table are laid out as a simulation's: sample by sample in
// the sample file's order.

#include <string>
#include <vector>

#include "summarystats/great_circle.h"
#include "summarystats/statistics_table.h"

class World;

struct ObservedLayout {
    std::string sampleFile;
    std::string geneticFile;
    bool diploid = false;
    std::vector<std::string> sampleNames;
    std::vector<int> sampleSizes;  // genes
    std::vector<int> sampleFirstGene;
    // Latitude and longitude of each sample as the simulations read them (in
    // single precision); NaN where the line gives none.
    std::vector<GeoPosition> samplePositions;
    // Per chromosome of the genetic parameter file, the data type (Mut_Type
    // code) of each locus.
    std::vector<std::vector<int>> chromosomes;
    std::vector<StatisticsType> types;  // present, in table order

    int numGenes() const;
    int ploidy() const { return diploid ? 2 : 1; }
    // The sample of that name; -1 when the sample file has none.
    int sampleIndex(const std::string& name) const;
    bool hasType(StatisticsType type) const;
    // Loci of a type over every chromosome, and on chromosome c.
    int lociOfType(StatisticsType type) const;
    int lociOfType(StatisticsType type, int chromosome) const;
};

// Reads layout.sampleFile (the names and sizes of its samples, as the
// simulations read them) into layout; layout.diploid must be set.
void readLayoutSamples(ObservedLayout& layout);

// Reads the sample file and the genetic parameter file named in world's
// settings (already read). Raises TException, naming file and line, when one
// cannot be used.
ObservedLayout readObservedLayout(World& world);

// The statistics type of a locus, false for a locus outside the statistics.
bool statisticsTypeOfLocus(int code, StatisticsType& type);
// The name of a data type as the messages and the genetic parameter file write it.
const char* dataTypeName(StatisticsType type);
