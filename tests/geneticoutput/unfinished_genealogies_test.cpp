// The end-of-run line on genealogies left unfinished by MaxNumGenerations:
// nothing when every genealogy was completed, a warning when some were, an
// error when none was, and a budget to try that is above the one that failed.

#include "geneticoutput/unfinished_genealogies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The total is chromosomes x simulations (2 x 3 = 6). None unfinished gives no line, all
// unfinished an ERROR, and some a WARNING. A guide above the budget (1500 over 450) is suggested
// as it stands; a budget already at the guide gives ten times the budget (15000). A suggestion is
// capped at 2147483647 and raised to at least 1.
TEST(UnfinishedGenealogiesTest, LineSaysHowManyAndWhatToTry) {
    const struct {
        int64_t unfinished;
        int chromosomes;
        int simulations;
        int maxGenerations;
        int64_t guide;
        std::string line;
    } cases[] = {
        {0, 2, 3, 450, 1500, ""},
        {3, 2, 3, 450, 1500,
         "WARNING: 3 of 6 genealogies (2 chromosomes x 3 simulations) could not be completed "
         "within MaxNumGenerations=450 generations: those chromosomes have no data in the outputs "
         "of their simulations (vastrid2.log names each). Raise MaxNumGenerations in 's.txt', "
         "e.g. to 1500 (EndTime + TauValue + 10 x the ancestral population size)."},
        {6, 2, 3, 100, 1500,
         "ERROR: none of the 6 genealogies (2 chromosomes x 3 simulations) could be completed "
         "within MaxNumGenerations=100 generations: the genetic outputs hold no data. Raise "
         "MaxNumGenerations in 's.txt', e.g. to 1500 (EndTime + TauValue + 10 x the ancestral "
         "population size)."},
        {1, 1, 1, 100, 1500,
         "ERROR: the 1 genealogy (1 chromosome x 1 simulation) could not be completed within "
         "MaxNumGenerations=100 generations: the genetic outputs hold no data. Raise "
         "MaxNumGenerations in 's.txt', e.g. to 1500 (EndTime + TauValue + 10 x the ancestral "
         "population size)."},
        // A budget already at the guide's value: ten times the budget.
        {1, 2, 1, 1500, 1500,
         "WARNING: 1 of 2 genealogies (2 chromosomes x 1 simulation) could not be completed "
         "within MaxNumGenerations=1500 generations: those chromosomes have no data in the "
         "outputs of their simulations (vastrid2.log names each). Raise MaxNumGenerations in "
         "'s.txt', e.g. to 15000 (it is already at least EndTime + TauValue + 10 x the ancestral "
         "population size = 1500)."},
        // Never a suggestion beyond an int, nor 0.
        {1, 2, 1, 2000000000, 1500, "e.g. to 2147483647 (it is already at least"},
        {1, 2, 1, 100, 30000000000,
         "e.g. to 2147483647 (EndTime + TauValue + 10 x the ancestral population size)."},
        {1, 2, 1, 0, 0, "e.g. to 1 (it is already at least"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.unfinished) +
                     " unfinished, MaxNumGenerations=" + std::to_string(c.maxGenerations));
        GenerationBudget budget;
        budget.maxGenerations = c.maxGenerations;
        budget.guide = c.guide;
        budget.settingsFile = "s.txt";
        const std::string line =
            unfinishedGenealogiesLine(c.unfinished, c.chromosomes, c.simulations, budget);
        // Empty, WARNING and ERROR lines are compared whole (rfind at 0 tests the prefix); the
        // other cases only need to contain their text.
        if (c.line.empty() || c.line.rfind("WARNING", 0) == 0 || c.line.rfind("ERROR", 0) == 0) {
            EXPECT_EQ(line, c.line);
        } else {
            EXPECT_NE(line.find(c.line), std::string::npos) << line;
        }
    }
}

TEST(UnfinishedGenealogiesTest, GuideIsEndTimePlusTauPlusTenAncestralSizes) {
    // Arguments are end time, tau and ancestral size: 400 + 100 + 10 x 100 = 1500. A negative
    // ancestral size also counts as 0 (400 + 100 = 500), and the sum is 64-bit, so the largest
    // ints do not overflow.
    EXPECT_EQ(guideGenerationBudget(400, 100, 100), 1500);
    EXPECT_EQ(guideGenerationBudget(400, -10, 100), 1400);  // a negative tau counts as 0
    EXPECT_EQ(guideGenerationBudget(400, 100, -5), 500);
    EXPECT_EQ(guideGenerationBudget(2147483646, 2147483647, 2147483647),
              2147483646LL + 2147483647LL + 21474836470LL);
}

}  // namespace
