/*
 * Collects observed data for comparison with simulations. SampleFilling hands out gene slots per
 * sample while a reader walks through individuals, and PopulationMap reads a table that maps
 * individuals to samples. ObservedData records which file claimed each data type and stores kept
 * sequence sites per chromosome along with microsatellite loci in the order they are added. If a
 * gap record is set, it also notes the missing genes of each locus. genes() and sitesOfType() read
 * this store back in layout order.
 */
#include "observeddata/observed_data.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "coalescent/input_report.h"
#include "foundations/exception.h"
#include "genetree/mut_type.h"

namespace {

// Locus codes that statisticsTypeOfLocus does not map to a type are skipped.
bool holdsType(const std::vector<int>& chromosome, StatisticsType type) {
    for (int code : chromosome) {
        StatisticsType of;
        if (statisticsTypeOfLocus(code, of) && of == type) return true;
    }
    return false;
}

}  // namespace

SampleFilling::SampleFilling(const ObservedLayout& layout, std::string file, std::string role)
    : layout_(layout),
      file_(std::move(file)),
      role_(std::move(role)),
      genes_(layout.sampleNames.size(), 0) {}

// Each call reserves ploidy slots in the sample's block of genes. For example, for a diploid
// sample whose first gene is 20, the third call moves the count from 4 to 6 and returns 24. It
// returns -1 once the count passes the sample's size.
int SampleFilling::addIndividual(int sample) {
    const size_t s = static_cast<size_t>(sample);
    const int first = genes_[s];
    genes_[s] += layout_.ploidy();
    if (genes_[s] > layout_.sampleSizes[s]) return -1;
    return layout_.sampleFirstGene[s] + first;
}

void SampleFilling::checkSizes() const {
    for (size_t s = 0; s < genes_.size(); ++s) {
        if (genes_[s] == layout_.sampleSizes[s]) continue;
        const int ploidy = layout_.ploidy();
        const std::string unit = ploidy == 2 ? " individuals" : " genes";
        coalescent_input::refuse(
            role_, file_, 0,
            "sample '" + layout_.sampleNames[s] + "' has " + std::to_string(genes_[s] / ploidy) +
                unit + " in this file; the sample file '" + layout_.sampleFile + "' gives it " +
                std::to_string(layout_.sampleSizes[s] / ploidy) + unit +
                (ploidy == 2 ? " (" + std::to_string(layout_.sampleSizes[s]) + " genes)" : ""));
    }
}

// Each line has two whitespace-separated columns, an individual and a sample name; that sample
// must be in the layout.
PopulationMap::PopulationMap(const std::string& file, const ObservedLayout& layout) : file_(file) {
    std::ifstream in(file);
    if (!in.is_open())
        coalescent_input::refuse("population map", file, 0, "the file cannot be opened");
    // This is kept only so that a duplicate can be reported with the line of its first listing.
    std::map<std::string, int> lineOf;
    std::string line;
    for (int number = 1; coalescent_input::readTextLine(in, line); ++number) {
        std::istringstream fields(line);
        std::string individual;
        std::string sample;
        // A line counts as a comment only when its first field starts with '#'; a '#' later on the
        // line is read as data.
        if (!(fields >> individual) || individual[0] == '#') continue;  // blank or comment
        std::string extra;
        if (!(fields >> sample) || (fields >> extra)) {
            coalescent_input::refuse("population map", file, number,
                                     "a line needs two columns, an individual and its sample's "
                                     "name (\"" +
                                         line + "\")");
        }
        const int index = layout.sampleIndex(sample);
        if (index < 0) {
            coalescent_input::refuse("population map", file, number,
                                     "the sample '" + sample + "' of individual '" + individual +
                                         "' is not in the sample file '" + layout.sampleFile + "'");
        }
        if (lineOf.count(individual) != 0) {
            coalescent_input::refuse("population map", file, number,
                                     "the individual '" + individual + "' is listed twice (lines " +
                                         std::to_string(lineOf[individual]) + " and " +
                                         std::to_string(number) + ")");
        }
        lineOf[individual] = number;
        sampleOf_[individual] = index;
    }
    if (sampleOf_.empty())
        coalescent_input::refuse("population map", file, 0, "the file lists no individual");
}

// Returns -1 for an individual the map does not list, and the Genepop reader refuses such an
// individual.
int PopulationMap::sampleOf(const std::string& individual) const {
    const auto found = sampleOf_.find(individual);
    return found == sampleOf_.end() ? -1 : found->second;
}

// microsatellitePlaces_ holds the (chromosome, locus) of each MICROSAT locus in layout order, so
// the k-th locus added later maps to the k-th place.
ObservedData::ObservedData(const ObservedLayout& layout) : layout_(layout) {
    for (StatisticsType type : {StatisticsType::Dna, StatisticsType::Snp, StatisticsType::Rflp}) {
        sequences_[type].resize(layout.chromosomes.size());
        sites_[type] = 0;
    }
    for (size_t c = 0; c < layout.chromosomes.size(); ++c) {
        for (size_t l = 0; l < layout.chromosomes[c].size(); ++l) {
            if (layout.chromosomes[c][l] == MICROSAT)
                microsatellitePlaces_.emplace_back(static_cast<int>(c), static_cast<int>(l));
        }
    }
}

// Passing nullptr turns gap recording off. Otherwise the list is reset to one empty list per
// locus, so this call must come before any data is added.
void ObservedData::recordGaps(LocusGaps* gaps) {
    gaps_ = gaps;
    if (gaps_ == nullptr) return;
    gaps_->assign(layout_.chromosomes.size(), {});
    for (size_t c = 0; c < layout_.chromosomes.size(); ++c)
        (*gaps_)[c].resize(layout_.chromosomes[c].size());
}

// Each data type may come from one file only; a second claim throws and names both files.
void ObservedData::claim(StatisticsType type, const std::string& file) {
    const auto given = claimedBy_.find(type);
    if (given != claimedBy_.end()) {
        throw TException(my_string(("the " + std::string(dataTypeName(type)) +
                                    " data are given by two files, '" + given->second + "' and '" +
                                    file + "': give each data type in one file")
                                       .c_str()));
    }
    claimedBy_[type] = file;
}

// Throws for the first type of the layout that no file has claimed, naming the formats that can
// give it.
void ObservedData::checkEveryTypeGiven() const {
    for (StatisticsType type : layout_.types) {
        if (claimed(type)) continue;
        const char* formats =
            type == StatisticsType::Microsatellite ? "a Genepop file or a project file (.qdx)"
            : type == StatisticsType::Rflp         ? "a project file (.qdx)"
                                                   : "a VCF file or a project file (.qdx)";
        throw TException(
            my_string(("the genetic parameter file '" + layout_.geneticFile + "' has " +
                       dataTypeName(type) + " loci and no data file gives them: add " + formats)
                          .c_str()));
    }
}

// Every call increases the site count, including sites dropped below. Missing genes are recorded
// only when a gap list is set and locus is non-negative.
void ObservedData::addSite(StatisticsType type, int chromosome, const int8_t* states, int locus) {
    const int n = layout_.numGenes();
    ++sites_[type];
    if (gaps_ != nullptr && locus >= 0) {
        std::vector<int>& missing =
            (*gaps_)[static_cast<size_t>(chromosome)][static_cast<size_t>(locus)];
        for (int g = 0; g < n; ++g) {
            if (states[g] == kMissingState) missing.push_back(g);
        }
    }
    // Only a site with two states or a gap changes a statistic, as in the
    // simulations' records.
    int8_t first = kMissingState;
    bool kept = false;
    // For example, the states {1,1,1} are dropped, while {1,?,1} and {1,2,1} are kept; the loop
    // stops at the first gene that decides the case.
    for (int g = 0; g < n && !kept; ++g) {
        if (states[g] == kMissingState) {
            kept = true;
        } else if (first == kMissingState) {
            first = states[g];
        } else if (states[g] != first) {
            kept = true;
        }
    }
    if (!kept) return;
    std::vector<int8_t>& to = sequences_[type][static_cast<size_t>(chromosome)].states;
    to.insert(to.end(), states, states + n);
}

// k is the number of loci already added, found from the buffer size. For example, with n = 40 and
// 80 stored repeats, k is 2 and this is the third locus. A locus beyond the layout's
// microsatellite places gets no gap record.
void ObservedData::addMicrosatelliteLocus(const int32_t* repeats) {
    const size_t k =
        layout_.numGenes() > 0 ? repeats_.size() / static_cast<size_t>(layout_.numGenes()) : 0;
    if (gaps_ != nullptr && k < microsatellitePlaces_.size()) {
        const std::pair<int, int> place = microsatellitePlaces_[k];
        std::vector<int>& missing =
            (*gaps_)[static_cast<size_t>(place.first)][static_cast<size_t>(place.second)];
        for (int g = 0; g < layout_.numGenes(); ++g) {
            if (repeats[g] == kMissingRepeats) missing.push_back(g);
        }
    }
    repeats_.insert(repeats_.end(), repeats, repeats + layout_.numGenes());
}

// For each chromosome and each sequence type among its loci, a chromosome is started and each
// stored row of n states is added. A chromosome without that type gets no startChromosome call for
// it. Microsatellite loci follow, in the order they were added.
SimulationGenes ObservedData::genes() const {
    const int n = layout_.numGenes();
    SimulationGenes genes(n);
    for (size_t c = 0; c < layout_.chromosomes.size(); ++c) {
        for (StatisticsType type :
             {StatisticsType::Dna, StatisticsType::Snp, StatisticsType::Rflp}) {
            if (!holdsType(layout_.chromosomes[c], type)) continue;
            SiteStates& sites = type == StatisticsType::Dna   ? genes.dna
                                : type == StatisticsType::Snp ? genes.snp
                                                              : genes.rflp;
            sites.startChromosome();
            const std::vector<int8_t>& states = sequences_.at(type)[c].states;
            for (size_t at = 0; n > 0 && at < states.size(); at += static_cast<size_t>(n))
                sites.addSite(states.data() + at);
        }
    }
    for (size_t at = 0; n > 0 && at < repeats_.size(); at += static_cast<size_t>(n))
        genes.microsatellites.addLocus(repeats_.data() + at);
    return genes;
}

// Counts are given in the order of layout_.types. For microsatellites the count is the number of
// loci; for the other types it includes sites that addSite dropped as carrying one state.
std::vector<int64_t> ObservedData::sitesOfType() const {
    std::vector<int64_t> sites;
    const int n = layout_.numGenes();
    for (StatisticsType type : layout_.types) {
        if (type == StatisticsType::Microsatellite) {
            sites.push_back(n > 0 ? static_cast<int64_t>(repeats_.size()) / n : 0);
        } else {
            sites.push_back(sites_.at(type));
        }
    }
    return sites;
}

// A, G, C and T map to 0 to 3 in either case, and '?', N and n are missing. Any other character
// gives -2, which differs from the missing state.
int8_t nucleotideState(char base) {
    switch (base) {
        case 'A':
        case 'a':
            return 0;
        case 'G':
        case 'g':
            return 1;
        case 'C':
        case 'c':
            return 2;
        case 'T':
        case 't':
            return 3;
        case '?':
        case 'N':
        case 'n':
            return kMissingState;
        default:
            return -2;
    }
}
