#pragma once
// The branches below a root in the order the mutation pass visits them for a
// locus (a node, then its left subtree, then its right one), recorded once
// for the loci of a chromosome that share their marginal tree (a chromosome
// that does not recombine): the pass then walks a flat list instead of the
// tree for every such locus, and keeps each branch's Poisson bound between
// loci of one rate. TNode::add_mutations is the plain walk; under the
// specified draws both give the same draws and the same results. Under the
// fast draws the walk draws each locus' total count of mutations once and
// places them on the branches by length (the same joint law as one count per
// branch, far fewer draws).

#include <cstdint>
#include <vector>

class TNode;

class MutationWalk {
  public:
    struct Branch {
        TNode* node;
        int* states;             // the node's state per locus
        const int* aboveStates;  // its ancestor's
        int64_t length;          // generations from the node up to its ancestor
    };

    // Off: the pass walks the tree for every locus (the tests' reference).
    static bool enabled;
    // Off: under the fast draws too, the walk draws one count per branch, as
    // the plain walk does (the tests' reference).
    static bool splitsLocusTotals;

    // Records the walk below root, every node's states made for numLoci loci.
    // False (nothing to walk) when some locus of 0 .. numLoci - 1 has another
    // marginal tree below root, or when a node's states cannot be made.
    bool record(TNode& root, int numLoci);
    // The root of the last record (null before any).
    const TNode* root() const { return root_; }
    // Whether the last record serves every locus.
    bool serves() const { return serves_; }
    const std::vector<Branch>& branches() const { return branches_; }
    // The branches' lengths summed up to each branch of the list (a negative
    // length counts as 0); the last is the walk's total length.
    const std::vector<int64_t>& cumulativeLengths() const { return cumulativeLengths_; }
    // Each branch's Poisson mean at rate (as a float), and the bound the
    // specified Poisson draw multiplies its uniforms down to (means below 12);
    // kept until another rate is asked for.
    void prepareBounds(double rate);
    const std::vector<float>& means() const { return means_; }
    const std::vector<float>& bounds() const { return bounds_; }

  private:
    TNode* root_ = nullptr;
    bool serves_ = false;
    std::vector<Branch> branches_;
    std::vector<int64_t> cumulativeLengths_;
    bool boundsKnown_ = false;
    double boundsRate_ = 0.0;
    std::vector<float> means_;
    std::vector<float> bounds_;
};
