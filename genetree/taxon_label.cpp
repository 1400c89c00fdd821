/*
 * Prints a node's label: its node number, a dot, its deme number plus one.
 */
#include "genetree/taxon_label.h"

#include <cstdint>
#include <ostream>

#include "genetree/tree_node.h"

void writeTaxonLabel(std::ostream& out, const TNode& node) {
    out << node.nodeNumber << '.' << static_cast<int64_t>(node.demeNumber) + 1;
}
