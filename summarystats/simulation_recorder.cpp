#include "summarystats/simulation_recorder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "coalescent/deme.h"
#include "coalescent/deme_collection.h"
#include "genetree/mut_type.h"
#include "genetree/tree_node.h"

namespace {

struct WrittenSample {
    const TDeme* deme;
    std::string name;
    int firstGene;  // among the deme's sampled leaves
    int size;
};

std::vector<WrittenSample> writtenSamples(const TDemeCollection& demes) {
    std::vector<WrittenSample> written;
    for (const TSamplePosition& sample : demes.sampleList) {
        if (sample.demePosition < 0 || sample.demePosition >= demes.numSampledDemes ||
            static_cast<size_t>(sample.demePosition) >= demes.initialDemeList.size())
            continue;
        const TDeme* deme = demes.sampledDeme(sample.demePosition);
        if (deme == nullptr || deme->sampleSize <= 0 || sample.positionInDeme < 0 ||
            static_cast<size_t>(sample.positionInDeme) >= deme->samples.size())
            continue;
        int first = 0;
        for (int k = 0; k < sample.positionInDeme; ++k) {
            const int size = deme->samples[static_cast<size_t>(k)].size;
            if (size > 0) first += size;
        }
        const size_t nameEntry = static_cast<size_t>(sample.positionInDeme) + 1;
        const std::string name =
            nameEntry < deme->sampleNames.size() ? deme->sampleNames[nameEntry].c_str() : "";
        const int size = deme->samples[static_cast<size_t>(sample.positionInDeme)].size;
        written.push_back({deme, name, first, size > 0 ? size : 0});
    }
    return written;
}

// The genes of the written samples in order; null where a gene is missing.
std::vector<const TNode*> writtenGenes(const TDemeCollection& demes) {
    std::map<const TDeme*, std::vector<const TNode*>> leaves;
    std::vector<const TNode*> genes;
    for (const WrittenSample& sample : writtenSamples(demes)) {
        std::vector<const TNode*>& ofDeme = leaves[sample.deme];
        if (ofDeme.empty()) {
            for (const TNode* leaf = sample.deme->sampleNodes.first(); leaf != nullptr;
                 leaf = sample.deme->sampleNodes.next()) {
                ofDeme.push_back(leaf);
            }
        }
        for (int g = sample.firstGene; g < sample.firstGene + sample.size; ++g) {
            genes.push_back(static_cast<size_t>(g) < ofDeme.size() ? ofDeme[static_cast<size_t>(g)]
                                                                   : nullptr);
        }
    }
    return genes;
}

bool hasState(const TNode* gene, int locus) {
    return gene != nullptr && gene->data != nullptr && locus < gene->data->count();
}

int8_t sequenceState(const TNode* gene, int locus, int type) {
    if (!hasState(gene, locus)) return kMissingState;
    const int state = (*gene->data)[locus];
    if (state < 0 || state > 3) return kMissingState;
    if (type == SNP) return state == 1 ? 1 : 0;
    return static_cast<int8_t>(state);
}

}  // namespace

SampleLayout sampleLayoutOf(const TDemeCollection& demes) {
    SampleLayout layout;
    for (const WrittenSample& sample : writtenSamples(demes)) {
        layout.names.push_back(sample.name);
        layout.sizes.push_back(sample.size);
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
}

void SimulationRecorder::recordChromosome(const TDemeCollection& demes) {
    const std::vector<const TNode*> genes = writtenGenes(demes);
    const int n = static_cast<int>(genes.size());
    if (n != genes_.dna.numGenes()) return;  // not the layout the run started with
    std::vector<int8_t> states(genes.size());
    std::vector<int32_t> repeats(genes.size());
    for (int locus = 0; locus < demes.numLoci && locus < demes.locusDataType.count(); ++locus) {
        const int type = demes.locusDataType[locus];
        if (type == MICROSAT) {
            for (int g = 0; g < n; ++g) {
                const TNode* gene = genes[static_cast<size_t>(g)];
                repeats[static_cast<size_t>(g)] =
                    hasState(gene, locus) ? (*gene->data)[locus] : kMissingRepeats;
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
        for (int g = 0; g < n; ++g) {
            const int8_t state = sequenceState(genes[static_cast<size_t>(g)], locus, type);
            states[static_cast<size_t>(g)] = state;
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
        if (!polymorphic && !missing) continue;
        SiteStates& sites = type == DNA ? genes_.dna : type == SNP ? genes_.snp : genes_.rflp;
        sites.addSite(states.data());
    }
}
