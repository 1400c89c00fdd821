// A one-origin genealogy continued from the joint generations of its
// chromosome's group (coalescent/joint_trace.h): the trace's coalescences
// become the tree's nodes, with the fields the one-chromosome step gives
// them, and the lineages still apart go to their demes; the genealogy is then
// completed (generation 0 and before, the generation budget) as usual.

#include <algorithm>
#include <vector>

#include "app/settings.h"
#include "app/world.h"
#include "coalescent/deme_collection.h"
#include "coalescent/joint_trace.h"
#include "demography/cell.h"
#include "random/random_draws.h"

template <class Draws>
int TDemeCollection::buildTreeFromJointTrace(const JointChromosomeTrace& trace) {
    GenealogyRun run;
    if (!prepareGenealogy(run)) return 0;
    // The lookups of the one-origin builder, which may report missing keys.
    owner->Settings.getIntParameter("TauValue", true);
    owner->Settings.getIntParameter("GenerationTime", true);

    // Node numbers of the trace: the tips in the order of the sampled demes,
    // then the coalescences as they happened.
    std::vector<TNode*> nodes;
    nodes.reserve(static_cast<size_t>(taxa) + trace.coalescences.size());
    for (int p = 0; p < numSampledDemes; ++p) {
        TDeme* deme = sampledDeme(p);
        for (TNode* tip = deme->sampleNodes.first(); tip != nullptr;
             tip = deme->sampleNodes.next()) {
            nodes.push_back(tip);
        }
    }
    for (const JointCoalescence& joined : trace.coalescences) {
        TNode* node = tree.addInternalNode(TNode::kCoalescenceNode);
        const TDeme* deme = demeAt(joined.historyIndex, 0);
        const int32_t rootDemeNumber = deme != nullptr ? deme->listIndex : joined.historyIndex;
        TDeme::joinUnder(node, nodes[static_cast<size_t>(joined.left)],
                         nodes[static_cast<size_t>(joined.right)], joined.s,
                         run.endTime + 1 - static_cast<int64_t>(joined.s), joined.historyIndex, 0,
                         rootDemeNumber, tree);
        nodes.push_back(node);
    }

    // The sampled lineages make way for the survivors, which arrive as moves do.
    for (int p = 0; p < numDemes; ++p) {
        TDeme& deme = *activeDeme(p);
        deme.lineages.deleteChain();
        deme.numLineages = 0;
    }
    TDeme::totNumActiveLineages = 0;
    run.g = trace.g;
    run.s = trace.s;
    // (The last joint generation; EndTime when none ran.)
    TDeme::_frictionTime = static_cast<int32_t>(std::min<int64_t>(run.g + 1, run.endTime));
    for (const JointSurvivor& survivor : trace.survivors) {
        TDeme& deme = *demeOrNew(survivor.cell, 0);
        if (deme.numLineages == 0 && deme.numIncoming == 0) noteNewDeme(deme);
        deme.incoming.append(nodes[static_cast<size_t>(survivor.node)]);
        ++deme.numIncoming;
    }
    UpdateDemeList();
    AddNewDeme();
    // The size of each deme at the last joint generation, as that generation's
    // step left it.
    if (run.s > 1) {
        for (int p = 0; p < numDemes; ++p) {
            TDeme& deme = *activeDeme(p);
            deme.size = deme.cell->getN(TDeme::_frictionTime, 0);
            deme.coalRate = deme.size != 0 ? 1.0f / static_cast<float>(deme.size) : 0.0f;
        }
    }
    run.lineages = trace.lineages;
    run.activeLoci = TTree::sumActiveNodes;
    return completeOneOriginGenealogy<Draws>(run);
}

template int TDemeCollection::buildTreeFromJointTrace<SpecifiedDraws>(const JointChromosomeTrace&);
template int TDemeCollection::buildTreeFromJointTrace<FastDraws>(const JointChromosomeTrace&);
