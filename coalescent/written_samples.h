#pragma once
// The samples of the project file's data section and their genes, as every
// per-gene output reads them: samples whose deme holds genes, in sample-file
// order, each with its deme's genes that are its own, in the deme's order.

#include <string>
#include <vector>

class TDeme;
class TDemeCollection;
class TNode;

struct WrittenSample {
    const TDeme* deme;
    std::string name;
    int firstGene;  // among the deme's sampled leaves
    int size;       // genes, never negative
    int fileIndex;  // its line among the samples of the sample file (0-based)
};

std::vector<WrittenSample> writtenSamples(const TDemeCollection& demes);

// The genes of the written samples in order; null where a gene is missing.
std::vector<const TNode*> writtenGenes(const TDemeCollection& demes);
