#pragma once
// The observed genes gathered from the users' data files, laid out as a
// simulation's sampled genes (observed_layout.h), and turned into the
// SimulationGenes the statistics table reads, the way the genetic run records
// a simulation: chromosome by chromosome in the genetic parameter file's
// order, a chromosome of each sequence type it holds, its sites in order.
// Each data type comes from one file.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "observeddata/observed_layout.h"
#include "summarystats/simulation_recorder.h"
#include "summarystats/statistics_table.h"

// Gives the individuals of a data file their genes: each sample's individuals
// in the order the file gives them, after the genes of the samples before it.
class SampleFilling {
  public:
    SampleFilling(const ObservedLayout& layout, std::string file, std::string role);
    // The first gene of the next individual of sample s, or -1 when the
    // sample already has all the genes the sample file gives it.
    int addIndividual(int sample);
    // Refuses a sample that did not get exactly the genes the sample file gives it.
    void checkSizes() const;

  private:
    const ObservedLayout& layout_;
    std::string file_;
    std::string role_;
    std::vector<int> genes_;  // given so far, per sample (may pass its size)
};

// Who is in which sample: the two columns individual and sample name of a
// file such as other population-genetics tools take ("popmap").
class PopulationMap {
  public:
    PopulationMap() = default;
    // Reads the file; refuses a line without two columns, a sample the
    // sample file does not name, or an individual listed twice.
    PopulationMap(const std::string& file, const ObservedLayout& layout);
    bool empty() const { return sampleOf_.empty(); }
    const std::string& file() const { return file_; }
    // The sample of an individual, -1 when the map does not list it.
    int sampleOf(const std::string& individual) const;

  private:
    std::string file_;
    std::map<std::string, int> sampleOf_;
};

class ObservedData {
  public:
    explicit ObservedData(const ObservedLayout& layout);
    const ObservedLayout& layout() const { return layout_; }

    // Records that file gives the data of type; refuses a type given twice.
    void claim(StatisticsType type, const std::string& file);
    bool claimed(StatisticsType type) const { return claimedBy_.count(type) != 0; }
    // Refuses settings whose data types the files do not all give.
    void checkEveryTypeGiven() const;

    // One site of a sequence type on a chromosome (counted from 0): the state
    // of every gene of the layout (0..3, kMissingState where missing); locus:
    // its place on the chromosome (from 0), -1 when the file does not say.
    void addSite(StatisticsType type, int chromosome, const int8_t* states, int locus = -1);
    // One microsatellite locus (loci in the file's order): the repeat number
    // of every gene (kMissingRepeats where missing).
    void addMicrosatelliteLocus(const int32_t* repeats);

    // From now on the missing genes of every site or locus added are noted in
    // gaps, by chromosome and locus (sized here from the layout).
    void recordGaps(LocusGaps* gaps);
    bool recordingGaps() const { return gaps_ != nullptr; }

    // The genes as the statistics take them.
    SimulationGenes genes() const;
    // The sites (or loci) of each type present in the data, in table order.
    std::vector<int64_t> sitesOfType() const;

  private:
    struct Chromosome {
        std::vector<int8_t> states;  // kept sites x genes
    };
    const ObservedLayout& layout_;
    std::map<StatisticsType, std::string> claimedBy_;
    // Per sequence type, per chromosome.
    std::map<StatisticsType, std::vector<Chromosome>> sequences_;
    std::map<StatisticsType, int64_t> sites_;
    std::vector<int32_t> repeats_;  // loci x genes
    LocusGaps* gaps_ = nullptr;
    // The chromosome and locus of each microsatellite locus, in order.
    std::vector<std::pair<int, int>> microsatellitePlaces_;
};

// The state of a DNA base (A, G, C, T as the simulations number them; either
// case), kMissingState for '?' and 'N', -2 for any other character.
int8_t nucleotideState(char base);
