// The demes' blocks: demes made past the end of a block go to the next one,
// each fresh and apart from the others, and clearing destroys them all.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "coalescent/deme.h"
#include "coalescent/deme_pool.h"

namespace {

TEST(DemePoolTest, DemesPastABlockGoToTheNextAndClearingEndsThemAll) {
    DemePool pool;
    // Two and a half blocks of 2 MiB.
    const size_t count = (size_t{5} << 20) / sizeof(TDeme);
    std::vector<TDeme*> demes;
    std::set<uintptr_t> addresses;
    for (size_t i = 0; i < count; ++i) {
        TDeme* deme = pool.create();
        ASSERT_EQ(reinterpret_cast<uintptr_t>(deme) % alignof(TDeme), 0u);
        // Fresh, as a deme from new.
        ASSERT_EQ(deme->numLineages, 0);
        ASSERT_EQ(deme->listIndex, -1);
        ASSERT_TRUE(deme->sampleNames.empty());
        deme->cellIndex = static_cast<int32_t>(i);
        deme->sampleNames.resize(1);  // memory the destructor must give back
        demes.push_back(deme);
        addresses.insert(reinterpret_cast<uintptr_t>(deme));
    }
    EXPECT_EQ(addresses.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(demes[i]->cellIndex, static_cast<int32_t>(i));
        EXPECT_TRUE(pool.owns(demes[i]));
    }
    const auto own = std::make_unique<TDeme>();
    EXPECT_FALSE(pool.owns(own.get()));
    pool.clear();
    EXPECT_FALSE(pool.owns(demes[0]));
    // Usable again after clearing.
    EXPECT_TRUE(pool.owns(pool.create()));
}

}  // namespace
