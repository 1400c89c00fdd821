/*
 * Turns the collection's sample list into written samples and then into one gene node per written
 * gene. writtenSamples checks each entry against the sampled demes and that deme's samples, finds
 * where the sample's genes start within its deme, and attaches the sample's name. writtenGenes
 * maps each such range onto the deme's sample nodes, in the order the deme lists them.
 */
#include "coalescent/written_samples.h"

#include <cstddef>
#include <map>

#include "coalescent/deme.h"
#include "coalescent/deme_collection.h"
#include "genetree/tree_node.h"

std::vector<WrittenSample> writtenSamples(const TDemeCollection& demes) {
    std::vector<WrittenSample> written;
    // Entries whose deme or sample position is out of range, or whose deme has no samples, are
    // skipped, so the result can be shorter than sampleList.
    for (const TSamplePosition& sample : demes.sampleList) {
        if (sample.demePosition < 0 || sample.demePosition >= demes.numSampledDemes ||
            static_cast<size_t>(sample.demePosition) >= demes.initialDemeList.size())
            continue;
        const TDeme* deme = demes.sampledDeme(sample.demePosition);
        if (deme == nullptr || deme->sampleSize <= 0 || sample.positionInDeme < 0 ||
            static_cast<size_t>(sample.positionInDeme) >= deme->samples.size())
            continue;
        // The first gene is the sum of the positive sizes of the deme's earlier samples: earlier
        // sizes 3, -1 and 4 give 7.
        int first = 0;
        for (int k = 0; k < sample.positionInDeme; ++k) {
            const int size = deme->samples[static_cast<size_t>(k)].size;
            if (size > 0) first += size;
        }
        // Names sit one entry after their sample, so entry 0 is not read here; without that entry
        // the name is empty.
        const size_t nameEntry = static_cast<size_t>(sample.positionInDeme) + 1;
        const std::string name =
            nameEntry < deme->sampleNames.size() ? deme->sampleNames[nameEntry].c_str() : "";
        const TDemeSample& ofDeme = deme->samples[static_cast<size_t>(sample.positionInDeme)];
        written.push_back(
            {deme, name, first, ofDeme.size > 0 ? ofDeme.size : 0, ofDeme.sampleIndex});
    }
    return written;
}

std::vector<const TNode*> writtenGenes(const TDemeCollection& demes) {
    std::map<const TDeme*, std::vector<const TNode*>> leaves;
    std::vector<const TNode*> genes;
    for (const WrittenSample& sample : writtenSamples(demes)) {
        // A deme's nodes are collected once, at its first written sample, and reused for its later
        // ones.
        std::vector<const TNode*>& ofDeme = leaves[sample.deme];
        if (ofDeme.empty()) {
            for (const TNode* leaf = sample.deme->sampleNodes.first(); leaf != nullptr;
                 leaf = sample.deme->sampleNodes.next()) {
                ofDeme.push_back(leaf);
            }
        }
        // A gene past the end of the deme's node list is written as null, so there is still one
        // entry per gene.
        for (int g = sample.firstGene; g < sample.firstGene + sample.size; ++g) {
            genes.push_back(static_cast<size_t>(g) < ofDeme.size() ? ofDeme[static_cast<size_t>(g)]
                                                                   : nullptr);
        }
    }
    return genes;
}
