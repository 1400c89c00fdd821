#pragma once
// The label of a sampled gene: its node number, ".", its deme number + 1. The
// tree notation and the NEXUS data matrix both write it, so that a tree tip
// and its row of the matrix carry the same label.

#include <iosfwd>

class TNode;

void writeTaxonLabel(std::ostream& out, const TNode& node);
