// A deme's lineage list against a plain vector put through the same steps:
// the order must survive removals, replacements and growth past the entries
// kept inside the list.

#include <gtest/gtest.h>

#include <vector>

#include "coalescent/lineage_list.h"

namespace {

// Distinct node addresses; the list never looks at the nodes.
TNode* node(int k) {
    static int storage[32];
    return reinterpret_cast<TNode*>(&storage[k]);
}

std::vector<TNode*> contents(const TLineageList& list) {
    std::vector<TNode*> seen;
    for (TNode* n = list.first(); n != nullptr; n = list.next()) seen.push_back(n);
    return seen;
}

TEST(LineageListTest, KeepsTheOrderOfAVector) {
    enum Op { kAppend, kDetach, kReplace, kTakeOther };
    struct Step {
        Op op;
        int a;  // node to append, position to detach, lower position to replace
        int b;  // higher position to replace, nodes handed over by the other list
    };
    const Step steps[] = {
        {kAppend, 1, 0},    {kAppend, 2, 0},    {kDetach, 0, 0},  {kAppend, 3, 0},
        {kAppend, 4, 0},    {kAppend, 5, 0},    {kDetach, 1, 0},  {kReplace, 0, 2},
        {kTakeOther, 0, 1}, {kTakeOther, 0, 5}, {kDetach, 7, 0},  {kReplace, 3, 6},
        {kDetach, 0, 0},    {kReplace, 1, 4},   {kDetach, 99, 0}, {kTakeOther, 0, 0},
    };
    TLineageList list;
    std::vector<TNode*> expected;
    int fresh = 10;
    for (const Step& s : steps) {
        SCOPED_TRACE(&s - steps);
        switch (s.op) {
            case kAppend:
                EXPECT_EQ(list.append(node(s.a)), static_cast<int64_t>(expected.size()));
                expected.push_back(node(s.a));
                break;
            case kDetach: {
                const bool inRange = s.a < static_cast<int>(expected.size());
                EXPECT_EQ(list.detachAt(s.a), inRange ? expected[s.a] : nullptr);
                if (inRange) expected.erase(expected.begin() + s.a);
                break;
            }
            case kReplace: {
                TNode* merged = node(fresh++);
                TNode* lower = nullptr;
                TNode* higher = nullptr;
                ASSERT_EQ(list.returnTwoElemsAndReplaceFirstByNewElem(lower, higher, merged, s.b,
                                                                      s.a),
                          1);
                EXPECT_EQ(lower, expected[s.a]);
                EXPECT_EQ(higher, expected[s.b]);
                expected[s.a] = merged;
                expected.erase(expected.begin() + s.b);
                break;
            }
            case kTakeOther: {
                TLineageList other;
                for (int k = 0; k < s.b; ++k) {
                    other.append(node(fresh));
                    expected.push_back(node(fresh++));
                }
                list.appendAndEmpty(other);
                EXPECT_EQ(other.count(), 0);
                break;
            }
        }
        ASSERT_EQ(contents(list), expected);
        ASSERT_EQ(list.count(), static_cast<int64_t>(expected.size()));
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(list.elementAt(k), expected[k]);
    }
    EXPECT_EQ(list.deleteChain(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(list.first(), nullptr);
}

}  // namespace
