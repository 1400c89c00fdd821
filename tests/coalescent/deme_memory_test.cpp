// The deme tables and the MRCA locations are sized in 64 bits first: what
// cannot be counted or addressed is refused as exhausted memory, with the
// size, before anything is allocated.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/world.h"
#include "coalescent/deme_collection.h"
#include "demography/cell.h"
#include "foundations/exception.h"
#include "support/captured_output.h"

namespace {

using test_support::CapturedOutput;

// Returns the message of the TOutOfMemory the call throws, or "accepted" when it returns normally;
// other exception types pass through.
std::string refusalOf(const std::function<void()>& allocate) {
    try {
        allocate();
    } catch (const TOutOfMemory& e) {
        return e.message().c_str();
    }
    return "accepted";
}

// message is the expected start of the refusal; only32Bit cases run only where pointers are
// narrower than 8 bytes.
struct GridCase {
    int rows;
    int columns;
    int layers;
    bool only32Bit;
    const char* message;
};

TEST(DemeMemoryTest, DemeTablesBeyondWhatCanBeHeldAreRefusedWithTheSize) {
    // The first case runs on any build: 2500000000 demes is beyond INT32_MAX, and only the text up
    // to the size is compared because the byte size differs between builds. The others multiply
    // out at 28 bytes a deme: 1800000000 x 28 bytes is 46.94 GiB.
    const GridCase cases[] = {
        {50000, 50000, 1, false,
         "TDemeCollection::createDemesFromWorld(): not enough memory for the 2500000000 demes "
         "of 2500000000 cells x 1 layers ("},
        // 28 bytes a deme in a 32-bit build.
        {30000, 30000, 2, true,
         "TDemeCollection::createDemesFromWorld(): not enough memory for the 1800000000 demes "
         "of 900000000 cells x 2 layers (46.94 GiB)"},
        {30000, 30000, 1, true,
         "TDemeCollection::createDemesFromWorld(): not enough memory for the 900000000 demes of "
         "900000000 cells x 1 layers (23.47 GiB)"},
    };
    const int savedLayers = NbDemePerCell;
    for (const GridCase& c : cases) {
        if (c.only32Bit && sizeof(void*) >= 8) continue;
        CapturedOutput output;
        World world;
        // Only the dimensions are set and no cells are allocated, so the refusal comes from sizing
        // alone.
        world.grid.nrows = c.rows;
        world.grid.ncols = c.columns;
        NbDemePerCell = c.layers;
        TDemeCollection demes(&world);
        const std::string message = refusalOf([&] { demes.createDemesFromWorld(); });
        // Set back to zero before the World is destroyed at the end of the iteration.
        world.grid.nrows = 0;
        world.grid.ncols = 0;
        // rfind at position 0 returns 0 only when the message starts with the expected text.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_NE(output.log().find("TDemeCollection::createDemesFromWorld(): not enough memory\n"),
                  std::string::npos);
        // A refused creation leaves no capacity and no deme grid.
        EXPECT_EQ(demes.demeCapacity, 0);
        EXPECT_TRUE(demes.demeGrid.empty());
    }
    NbDemePerCell = savedLayers;
}

TEST(DemeMemoryTest, MoreMrcaLocationsThanCanBeCountedAreRefusedWithTheSize) {
    CapturedOutput output;
    World world;
    TDemeCollection demes(&world);
    demes.createMRCALocations(int64_t{3});
    EXPECT_EQ(demes.MRCALocations.size(), 3u);
    // 100000 chromosomes x 30000 simulations: the product of two ints overflows.
    EXPECT_EQ(refusalOf([&] { demes.createMRCALocations(int64_t{100000} * 30000); }),
              "TDemeCollection::createMRCALocations() : Memory allocation problem: 3000000000 "
              "chromosome locations (11.18 GiB).");
    EXPECT_NE(output.log().find("TDemeCollection::createMRCALocations() : Memory allocation "
                                "problem. Exiting program\n"),
              std::string::npos);
    // The three locations made earlier are gone after the refusal.
    EXPECT_TRUE(demes.MRCALocations.empty());
}

// Sample sizes are ints: what they add up to is counted in 64 bits and a
// genealogy beyond an int's count of genes is refused, not wrapped around.
TEST(DemeMemoryTest, SamplesAddingUpBeyondAnIntAreRefused) {
    CapturedOutput output;
    const int savedLayers = NbDemePerCell;
    NbDemePerCell = 1;
    World world;
    world.grid.nrows = 1;
    world.grid.ncols = 2;
    cell first;
    cell second;
    first.dbIndex = 0;
    second.dbIndex = 1;
    second.column = 1;
    {
        TDemeCollection demes(&world);
        demes.createDemesFromWorld();
        // INT32_MAX genes in one cell is accepted; one more gene in the same cell and layer would
        // sum to 2147483648.
        demes.addDeme(&second, "a", INT32_MAX, 0, 0);
        EXPECT_EQ(refusalOf([&] { demes.addDeme(&second, "b", 1, 0, 1); }),
                  "The samples of the cell at row 0, column 1, layer 0 add up to 2147483648 "
                  "genes; a genealogy cannot hold more than 2147483647.");
    }
    {
        TDemeCollection demes(&world);
        demes.createDemesFromWorld();
        demes.addDeme(&first, "a", INT32_MAX, 0, 0);
        // Each cell stays within an int, so addDeme accepts both; their sum of 4294967294 tips is
        // refused only when the lineages are created.
        demes.addDeme(&second, "b", INT32_MAX, 0, 1);
        const std::string message = refusalOf([&] { demes.createLineages(); });
        EXPECT_EQ(message.rfind("The genealogy of the 4294967294 sampled genes needs at least ", 0),
                  0u)
            << message;
        // 8589934587 = 2 x 4294967294 - 1, the node count of a binary tree with that many tips.
        EXPECT_NE(message.find("(8589934587 nodes of "), std::string::npos) << message;
        EXPECT_NE(output.log().find("TDemeCollection::createlineages() : unable to allocate the "
                                    "4294967294 tips of the tree\n"),
                  std::string::npos);
        // No tips are counted after the refusal.
        EXPECT_EQ(demes.taxa, 0);
    }
    world.grid.nrows = 0;
    world.grid.ncols = 0;
    NbDemePerCell = savedLayers;
}

}  // namespace
