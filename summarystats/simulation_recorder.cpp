/*
 * Turns the leaves of a mutated genealogy into the recorder's SimulationGenes. sampleLayoutOf
 * fixes the sample names, sizes and positions; start sizes the arrays for that many genes and
 * marks every type without data; recordChromosome, called per chromosome after start, appends that
 * chromosome's sequence sites and microsatellite loci. The gaps set by setGaps replace states
 * before a site is kept or dropped, and a chromosome whose gene count differs from the one start
 * was given is not recorded.
 */
#include "summarystats/simulation_recorder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "coalescent/deme.h"
#include "coalescent/deme_collection.h"
#include "coalescent/written_samples.h"
#include "genetree/mut_type.h"
#include "genetree/tree_node.h"

namespace {

// A gene has a state at a locus only when the gene and its data exist and the locus lies within
// the data.
bool hasState(const TNode* gene, int locus) {
    return gene != nullptr && gene->data != nullptr && locus < gene->data->count();
}

int8_t sequenceState(const TNode* gene, int locus, int type) {
    if (!hasState(gene, locus)) return kMissingState;
    const int state = (*gene->data)[locus];
    // Values outside 0..3 become missing.
    if (state < 0 || state > 3) return kMissingState;
    // For SNP every state other than 1 becomes 0, so 0, 2 and 3 fall into one class.
    if (type == SNP) return state == 1 ? 1 : 0;
    return static_cast<int8_t>(state);
}

}  // namespace

SampleLayout sampleLayoutOf(const TDemeCollection& demes) {
    SampleLayout layout;
    const std::vector<WrittenSample> written = writtenSamples(demes);
    if (demes.sampleFileNames.empty()) {  // samples added without the file
        for (const WrittenSample& sample : written) {
            layout.names.push_back(sample.name);
            layout.sizes.push_back(sample.size);
        }
        return layout;
    }
    // With a sample file, its names and order fix the columns; a sample no written sample points
    // to keeps size 0, and a written sample with an out-of-range fileIndex is left out.
    layout.names = demes.sampleFileNames;
    layout.sizes.assign(layout.names.size(), 0);
    for (const TSampleCoordinates& at : demes.sampleFileCoordinates) {
        layout.positions.push_back(
            GeoPosition{static_cast<double>(at.latitude), static_cast<double>(at.longitude)});
    }
    for (const WrittenSample& sample : written) {
        if (sample.fileIndex >= 0 && static_cast<size_t>(sample.fileIndex) < layout.sizes.size())
            layout.sizes[static_cast<size_t>(sample.fileIndex)] = sample.size;
    }
    return layout;
}

bool statisticsTypeOf(int dataTypeCode, StatisticsType& type) {
    switch (dataTypeCode) {
        case DNA:
            type = StatisticsType::Dna;
            return true;
        case SNP:
            type = StatisticsType::Snp;
            return true;
        case RFLP:
            type = StatisticsType::Rflp;
            return true;
        case MICROSAT:
            type = StatisticsType::Microsatellite;
            return true;
        default:
            return false;
    }
}

void SimulationRecorder::start(int numGenes) {
    genes_ = SimulationGenes(numGenes);
    // Until a chromosome holding it is recorded: a type whose every
    // chromosome lost its genealogy has no statistic, not those of no site.
    for (StatisticsType type : {StatisticsType::Dna, StatisticsType::Snp, StatisticsType::Rflp,
                                StatisticsType::Microsatellite})
        genes_.setWithoutData(type, true);
}

void SimulationRecorder::recordChromosome(const TDemeCollection& demes) {
    const std::vector<const TNode*> genes = writtenGenes(demes);
    const int n = static_cast<int>(genes.size());
    if (n != genes_.dna.numGenes()) return;  // not the layout the run started with
    std::vector<int8_t> states(genes.size());
    std::vector<int32_t> repeats(genes.size());
    // Loci beyond either bound are not read.
    const int numLoci = std::min(demes.numLoci, demes.locusDataType.count());
    // A chromosome of each sequence type it holds, even without a polymorphic
    // site: its haplotypes count in the means over chromosomes.
    bool holds[3] = {false, false, false};
    for (int locus = 0; locus < numLoci; ++locus) {
        const int type = demes.locusDataType[locus];
        if (type == DNA) holds[0] = true;
        if (type == SNP) holds[1] = true;
        if (type == RFLP) holds[2] = true;
        // Each type the chromosome holds has data in this simulation.
        StatisticsType statisticsType;
        // Microsatellites are cleared here too, though they get no chromosome boundary.
        if (statisticsTypeOf(type, statisticsType)) genes_.setWithoutData(statisticsType, false);
    }
    // The gaps of this chromosome's loci, if any.
    const std::vector<std::vector<int>>* gapsHere = nullptr;
    // Gaps apply only when currentChromosome indexes gaps_; gapsAt gives null for a locus with no
    // list or an empty one.
    if (gaps_ != nullptr && demes.currentChromosome >= 0 &&
        static_cast<size_t>(demes.currentChromosome) < gaps_->size())
        gapsHere = &(*gaps_)[static_cast<size_t>(demes.currentChromosome)];
    auto gapsAt = [gapsHere](int locus) -> const std::vector<int>* {
        if (gapsHere == nullptr || static_cast<size_t>(locus) >= gapsHere->size()) return nullptr;
        const std::vector<int>& missing = (*gapsHere)[static_cast<size_t>(locus)];
        return missing.empty() ? nullptr : &missing;
    };
    // Marked before any site is added, so this chromosome's sites begin here; a type the
    // chromosome lacks gets no boundary, so each SiteStates holds only the chromosomes carrying
    // its type.
    if (holds[0]) genes_.dna.startChromosome();
    if (holds[1]) genes_.snp.startChromosome();
    if (holds[2]) genes_.rflp.startChromosome();
    for (int locus = 0; locus < numLoci; ++locus) {
        const int type = demes.locusDataType[locus];
        // Every microsatellite locus is added, monomorphic or not; gaps replace the repeats read,
        // and gene numbers outside the layout are ignored.
        if (type == MICROSAT) {
            for (int g = 0; g < n; ++g) {
                const TNode* gene = genes[static_cast<size_t>(g)];
                repeats[static_cast<size_t>(g)] =
                    hasState(gene, locus) ? (*gene->data)[locus] : kMissingRepeats;
            }
            if (const std::vector<int>* gaps = gapsAt(locus)) {
                for (int g : *gaps) {
                    if (g >= 0 && g < n) repeats[static_cast<size_t>(g)] = kMissingRepeats;
                }
            }
            genes_.microsatellites.addLocus(repeats.data());
            continue;
        }
        if (type != DNA && type != SNP && type != RFLP) continue;
        // Only polymorphic sites change a statistic (a missing state sets a
        // haplotype apart).
        int8_t firstState = kMissingState;
        bool polymorphic = false;
        bool missing = false;
        for (int g = 0; g < n; ++g)
            states[static_cast<size_t>(g)] =
                sequenceState(genes[static_cast<size_t>(g)], locus, type);
        // Gaps are applied before the check, so a gap keeps a site that would otherwise be
        // dropped.
        if (const std::vector<int>* gaps = gapsAt(locus)) {
            for (int g : *gaps) {
                if (g >= 0 && g < n) states[static_cast<size_t>(g)] = kMissingState;
            }
        }
        for (int g = 0; g < n; ++g) {
            const int8_t state = states[static_cast<size_t>(g)];
            if (state == kMissingState) {
                missing = true;
                continue;
            }
            if (firstState == kMissingState) {
                firstState = state;
            } else if (state != firstState) {
                polymorphic = true;
            }
        }
        // A monomorphic site without a missing state is dropped; it changes neither S, pi nor any
        // haplotype.
        if (!polymorphic && !missing) continue;
        SiteStates& sites = type == DNA ? genes_.dna : type == SNP ? genes_.snp : genes_.rflp;
        sites.addSite(states.data());
    }
}
