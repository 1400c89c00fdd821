// The genetic parameter file: block lines, chromosome selection, the summed
// recombination rate, and the refusals.

#include <gtest/gtest.h>

#include "coalescent/deme_collection.h"
#include "coalescent_world.h"
#include "foundations/exception.h"
#include "support/test_support.h"

namespace coalescent_test {
namespace {

// Each test gets a fresh one-cell, one-layer HandWorld with end time 5, destroyed before the base
// TearDown restores the globals.
class GeneticParametersTest : public CoalescentTest {
  protected:
    void SetUp() override {
        CoalescentTest::SetUp();
        world = std::make_unique<HandWorld>(std::vector<std::string>{"1"}, 1, 5);
    }
    void TearDown() override {
        world.reset();
        CoalescentTest::TearDown();
    }
    // Writes the file, names it in the settings and sizes the per-chromosome arrays.
    TDemeCollection& withFile(const std::string& text, int chromosomes = 1) {
        // Every call writes to the same name, genetic.par, so a later call replaces the file that
        // an earlier read used.
        world->set("GeneticFile", dir.write("genetic.par", text));
        world->set("NumIndeLoci", chromosomes);
        TDemeCollection& d = world->demes();
        // These three calls size the per-chromosome arrays from NumIndeLoci, so it must be set
        // first; they run again on every withFile call.
        d.set_num_linkage_blocks_perchrom();
        d.set_tot_recomb_perchrom();
        d.initializeNumLinkedLociPerBlock(chromosomes);
        return d;
    }

    test_support::ScratchDir dir;
    std::unique_ptr<HandWorld> world;
};

// One block line and what it must yield: code is the data type, the next five are the values
// stored for each locus or block, and logLine is the log text. Mutation rate and transition
// proportion are expected as floats widened to double, so they are held in single precision.
struct BlockCase {
    const char* line;
    int code;
    int loci;
    double recombRate;
    double mutRate;
    double transitions;
    double minFrequency;
    double geometric;
    double range;
    const char* logLine;
};

TEST_F(GeneticParametersTest, EachBlockTypeFillsItsLociAndBlockEntries) {
    // The column layouts the cases show: DNA is count, recombination, mutation, transitions;
    // MICROSAT is count, recombination, mutation, geometric parameter, range; SNP is count,
    // recombination, minimum frequency; RFLP is count, recombination, mutation. Words after the
    // values are ignored.
    const BlockCase cases[] = {
        {"DNA 10 1e-4 2e-5 0.7", DNA, 10, 1e-4, double(2e-5f), double(0.7f), 0, 0, 0,
         "\nNumber of partially linked DNA, recombination and mutation rates: 10 0.0001 2e-05\n"},
        // MICROSAT is looked for first, so a later mention of DNA does not count.
        {"MICROSAT 5 0.01 0.0005 0.2 3 (no DNA here)", MICROSAT, 5, 0.01, double(0.0005f), 0, 0,
         0.2, 3,
         "\nNumber of partially linked MICROSAT, recombination and mutation rates: 5 0.01 "
         "0.0005\n"},
        {"SNP 4 0.001 0.05", SNP, 4, 0.001, 0, 0, 0.05, 0, 0,
         "\nNumber of partially linked SNP, recombination and mutation rates: 4 0.001 0\n"},
        {"RFLP 3 0 0.001 trailing words", RFLP, 3, 0, double(0.001f), 0, 0, 0, 0,
         "\nNumber of partially linked RFLP, recombination and mutation rates: 3 0 0.001\n"},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.line);
        capture->clear();
        // One chromosome: the count line, its header, one block, then the case's line.
        TDemeCollection& d = withFile(std::string("1\n#chromosome one\n1\n") + c.line + "\n");
        d.readRecombParams(0);
        ASSERT_EQ(d.numLoci, c.loci);
        ASSERT_EQ(d.locusDataType.count(), c.loci);
        for (int i = 0; i < c.loci; ++i) {
            EXPECT_EQ(d.locusDataType[i], c.code);
            EXPECT_EQ(d.locusRecombRate[i], c.recombRate);
            EXPECT_EQ(d.locusMutRate[i], c.mutRate);
            EXPECT_EQ(d.locusGeometricParam[i], c.geometric);
            EXPECT_EQ(d.locusRangeConstraint[i], c.range);
        }
        ASSERT_EQ(d.blockTransitionProportion.count(), 1);
        EXPECT_EQ(d.blockTransitionProportion[0], c.transitions);
        EXPECT_EQ(d.blockMinFrequency[0], c.minFrequency);
        EXPECT_NE(capture->log().find(c.logLine), std::string::npos) << capture->log();
        // Empties the per-locus arrays, so the next case starts from no loci.
        d.Initialize_Recomb_Genetic_Param();
    }
}

// STANDARD gives only count and recombination rate: the data type and mutation rate come from the
// DNA block before it, and the rate 0.2 from its own line.
TEST_F(GeneticParametersTest, ABlockWithoutTypeTakesThePreviousTypeAndRate) {
    TDemeCollection& d = withFile("1\n#chromosome\n2\nDNA 2 0.1 0.002 0.5\nSTANDARD 3 0.2\n");
    d.readRecombParams(0);
    ASSERT_EQ(d.numLoci, 5);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(d.locusDataType[i], DNA);
        EXPECT_EQ(d.locusMutRate[i], double(0.002f));
        EXPECT_EQ(d.locusRecombRate[i], 0.2);
    }
    // The proportion of transitions is the last one read.
    EXPECT_EQ(d.blockTransitionProportion[1], double(0.5f));
    EXPECT_NE(capture->log().find("\nNumber of partially linked DNA, recombination and mutation "
                                  "rates: 3 0.2 0.002\n"),
              std::string::npos);
}

// The total covers 104 of the 105 loci, because the last locus has no neighbour to recombine with.
// Adding floats one at a time rounds differently from 100 x 0.0005 + 4 x 0.01 in double, so the
// expectation repeats the same float additions.
TEST_F(GeneticParametersTest, SumsTheRatesOfAllLociButTheLastInSinglePrecision) {
    TDemeCollection& d =
        withFile("1\n#chromosome\n2\nDNA 100 0.0005 0.00002 0.33\nMICROSAT 5 0.01 0.0005 0 0\n");
    const float result = d.readRecombParams(0);
    float expected = 0.0f;
    for (int i = 0; i < 104; ++i) expected += i < 100 ? 0.0005 : 0.01;
    EXPECT_EQ(d.tot_recomb, double(expected));
    EXPECT_EQ(result, expected);
    EXPECT_EQ(d.numLoci, 105);
    EXPECT_EQ(TNode::num_linked_loci, 105);
    EXPECT_EQ(d.numBlocks, 2);
    EXPECT_EQ(d.num_linkage_blocks_perchrom[0], 2);
    float perChromosome = 0.0f;
    perChromosome += 0.0005;
    perChromosome += 0.01;
    // The per-chromosome total adds one rate per block, not one per locus.
    EXPECT_EQ(d.tot_recomb_perchrom[0], perChromosome);
    ASSERT_EQ(d.numLinkedLociPerBlock[0].count(), 2);
    EXPECT_EQ(d.numLinkedLociPerBlock[0][0], 100);
    EXPECT_EQ(d.numLinkedLociPerBlock[0][1], 5);
    EXPECT_NE(capture->log().find("\nNumber of linkage blocks to simulate : 2\n"),
              std::string::npos);
}

TEST_F(GeneticParametersTest, AOneLocusChromosomeDoesNotRecombine) {
    TDemeCollection& d = withFile("1\n#chromosome\n1\nRFLP 1 0.3 0.001\n");
    // The only locus is the last, so nothing is summed, though its rate 0.3 is still stored.
    EXPECT_EQ(d.readRecombParams(0), 0.0f);
    EXPECT_EQ(d.tot_recomb, 0.0);
    EXPECT_EQ(d.locusRecombRate[0], 0.3);
}

TEST_F(GeneticParametersTest, ReadsTheRequestedChromosomeAndRereadsItWithoutDoubling) {
    TDemeCollection& d = withFile(
        "2\n#chromosome 1\n1\nDNA 3 0.1 0.001 0.5\nsome note\n#chromosome 2\n2\nSNP 2 0.2 0.1\n"
        "RFLP 4 0.3 0.01\n",
        2);
    // Index 1 is the second chromosome: the reader skips the free-text note line and finds 2 SNP
    // and 4 RFLP loci.
    d.readRecombParams(1);
    EXPECT_EQ(d.currentChromosome, 1);
    EXPECT_EQ(d.numLoci, 6);
    EXPECT_EQ(d.locusDataType[0], SNP);
    EXPECT_EQ(d.locusDataType[5], RFLP);
    EXPECT_EQ(d.num_linkage_blocks_perchrom[1], 2);

    // Chromosome 0 is read again for every simulation: it still holds one copy.
    for (int simulation = 0; simulation < 3; ++simulation) {
        d.Initialize_Recomb_Genetic_Param();
        d.readRecombParams(0);
    }
    EXPECT_EQ(d.numLoci, 3);
    EXPECT_EQ(d.locusRecombRate.count(), 3);
    EXPECT_EQ(d.tot_recomb_perchrom[0], float(0.1));
    EXPECT_EQ(d.numLinkedLociPerBlock[0].count(), 1);
    // Even without the caller emptying the arrays, a read holds one chromosome.
    d.readRecombParams(1);
    // Six, the second chromosome alone, not six added to the three already held.
    EXPECT_EQ(d.locusRecombRate.count(), 6);
}

TEST_F(GeneticParametersTest, ChromosomesReadInAnyOrderAndAfterTheFileChanged) {
    // A reader resumes at the "#chromosome" lines it saw before: any order of
    // reads, a file rewritten under the same name and the line numbers of a
    // refusal must all read as from the top.
    const std::string four =
        "4\n#chromosome 1\n1\nDNA 3 0 0 0\n#chromosome 2\n1\nSNP 2 0 0\nnote\n"
        "#chromosome 3\n2\nRFLP 4 0 0\nRFLP 1 0 0\n#chromosome 4\n1\nMICROSAT 6 0 0 0 0\n";
    const int loci[] = {3, 2, 5, 6};
    const int types[] = {DNA, SNP, RFLP, MICROSAT};
    TDemeCollection& d = withFile(four, 4);
    // Visits each chromosome twice, jumping backwards as well as forwards.
    for (int chromosome : {2, 0, 3, 1, 1, 3, 0, 2}) {
        SCOPED_TRACE(chromosome);
        d.readRecombParams(chromosome);
        EXPECT_EQ(d.currentChromosome, chromosome);
        // Chromosome index 2 has two RFLP blocks, of 4 and 1 loci, hence 5.
        EXPECT_EQ(d.numLoci, loci[chromosome]);
        EXPECT_EQ(d.locusDataType[0], types[chromosome]);
    }
    // The same name, another layout: chromosome 2 now starts further down.
    withFile("2\n#chromosome 1\n2\nDNA 3 0 0 0\nDNA 4 0 0 0\n#chromosome 2\n1\nSNP 9 0 0\n", 2);
    // Reads 9 SNP loci only if the second header is found in the rewritten layout.
    d.readRecombParams(1);
    EXPECT_EQ(d.numLoci, 9);
    EXPECT_EQ(d.locusDataType[0], SNP);
    // A refusal after a resume names the right line.
    withFile("2\n#chromosome 1\n1\nDNA 3 0 0 0\n#chromosome 2\n1\nDNA three 0 0 0\n", 2);
    d.readRecombParams(0);
    try {
        d.readRecombParams(1);
        ADD_FAILURE() << "accepted";
    } catch (const TException& e) {
        const std::string message = e.message().c_str();
        EXPECT_NE(message.find("line 7: a block line needs"), std::string::npos) << message;
    }
}

TEST_F(GeneticParametersTest, AnUnreadableFileOrAMissingChromosomeReadsAsNoRecombination) {
    struct Case {
        const char* name;
        const char* text;  // null: no file
        int chromosome;
        const char* detail;
    };
    const Case cases[] = {
        {"missing file", nullptr, 0, "the file cannot be opened"},
        {"no second header", "1\n#chromosome\n1\nDNA 3 0.1 0 0\n", 1,
         "the file ends before the \"#chromosome\" line of chromosome 2"},
        {"empty file", "", 0, "the file ends before the \"#chromosome\" line of chromosome 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture->clear();
        // A good chromosome is read first, so the failed read has something to clear.
        TDemeCollection& d = withFile("1\n#chromosome\n1\nDNA 3 0.1 0 0\n", 2);
        d.readRecombParams(0);
        if (c.text == nullptr) {
            world->set("GeneticFile", dir.file("absent.par"));
        } else {
            world->set("GeneticFile", dir.write("other.par", c.text));
        }
        // These failures do not throw: the read returns -1, sets currentChromosome to -1, logs a
        // note and writes the reason and the file name to the console.
        EXPECT_EQ(d.readRecombParams(c.chromosome), -1.0f);
        EXPECT_EQ(d.currentChromosome, -1);
        EXPECT_NE(capture->log().find("\nthe .par file has not been read\n"), std::string::npos);
        EXPECT_NE(capture->console().find(c.detail), std::string::npos) << capture->console();
        EXPECT_NE(capture->console().find(".par'"), std::string::npos);
        // Nothing of the chromosome read before is left to be simulated.
        EXPECT_EQ(d.numLoci, 0);
        EXPECT_EQ(d.locusRecombRate.count(), 0);
        EXPECT_EQ(TNode::num_linked_loci, 0);
    }
}

TEST_F(GeneticParametersTest, RefusesMalformedContentNamingFileAndLine) {
    struct Case {
        const char* text;
        const char* problem;
    };
    // STANDARD as the first block has no type to take over; 'many', 'ten' and -2 are not valid
    // counts; a MICROSAT block lacks its last two values; and the file ends before the second
    // announced block.
    const Case cases[] = {
        {"1\n#chromosome\n1\nSTANDARD 3 0.1\n",
         "line 4: the first block of chromosome 1 names no data type"},
        {"1\n#chromosome\nmany\nDNA 3 0.1 0 0\n", "line 3: the number of linkage blocks"},
        {"1\n#chromosome\n1\nDNA ten 0.1 0 0\n", "line 4: a block line needs"},
        {"1\n#chromosome\n1\nDNA -2 0.1 0 0\n", "line 4: a block line needs"},
        {"1\n#chromosome\n1\nMICROSAT 3 0.1 0.001\n", "line 4: the values of a MICROSAT block"},
        {"1\n#chromosome\n2\nDNA 3 0.1 0 0\n", "the file ends after 1 of the 2 blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TDemeCollection& d = withFile(c.text);
        try {
            d.readRecombParams(0);
            ADD_FAILURE() << "accepted";
        } catch (const TException& e) {
            const std::string message = e.message().c_str();
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
            // Every refusal names the file's full path.
            EXPECT_NE(message.find(dir.file("genetic.par")), std::string::npos) << message;
        }
    }
}

TEST_F(GeneticParametersTest, TotalLociLengthFollowsTheFixedLayout) {
    TDemeCollection& d =
        withFile("2\n#chromosome\n2\nDNA 10 0 0 0\nSNP 5 0 0.1\n#chromosome\n1\nRFLP 7 0 0\n", 2);
    // 10 + 5 + 7 = 22 loci over both chromosomes.
    EXPECT_EQ(d.ComputeTotalLociLength(), 22);
    EXPECT_EQ(d.numBlocks, 1);
    withFile("0\n");
    EXPECT_EQ(d.ComputeTotalLociLength(), 0);
    world->set("GeneticFile", dir.file("absent.par"));
    capture->clear();
    // An unreadable file counts as one locus and logs the same note as a failed read.
    EXPECT_EQ(d.ComputeTotalLociLength(), 1);
    EXPECT_NE(capture->log().find("\nthe .par file has not been read\n"), std::string::npos);
}

TEST_F(GeneticParametersTest, NumberOfChromosomesAndSamplePathStem) {
    // Only the leading number of the first line is taken.
    withFile("3 chromosomes\n");
    EXPECT_EQ(world->world->GetNumIndepLoci(), 3);
    world->set("GeneticFile", dir.file("absent.par"));
    EXPECT_EQ(world->world->GetNumIndepLoci(), 0);

    // The stem is everything before the first ".sam"; a name without ".sam", or one that starts
    // with it, gives an empty stem.
    const std::pair<const char*, const char*> stems[] = {
        {"samples/pop.sam", "samples/pop"}, {"a.sam.sam", "a"}, {"pop.txt", ""}, {".sam", ""}};
    for (const auto& [value, stem] : stems) {
        world->set("SampleFile", value);
        EXPECT_STREQ(world->world->ExtractSamPath().c_str(), stem) << value;
    }
}

// What the forward pass is told of the genetic run that follows: genes x
// chromosomes x simulations, read quietly; 0 when anything cannot be read or
// no genetic run follows.
TEST_F(GeneticParametersTest, LineagesOfTheGeneticRunCountEveryGeneOfEveryChromosome) {
    struct Case {
        const char* what;
        const char* par;      // null: no such file
        const char* samples;  // null: no such file
        int simulations;
        uint64_t lineages;
    };
    // Three samples of 10, 6 and 0 genes, 16 in all; the CRLF line still counts.
    const char* threeSamples = "3\nA 10 0 40.4 -3.7\nB 6 0 48.9 2.4\r\nC 0 0 52.5 13.4\n";
    // 16 genes x 4 chromosomes x 5 simulations = 320. A sample file announcing 4 samples but
    // giving one counts what it has: 10 x 2 x 1 = 20.
    const Case cases[] = {
        {"every gene of every chromosome and simulation", "4\n#chromosome 1\n", threeSamples, 5,
         16u * 4u * 5u},
        {"no genetic simulation", "4\n", threeSamples, 0, 0},
        {"no genetic parameter file", nullptr, threeSamples, 5, 0},
        {"no chromosome", "0\n", threeSamples, 5, 0},
        {"no sample file", "4\n", nullptr, 5, 0},
        {"a sample file that ends early", "2\n", "4\nA 10 0 40.4 -3.7\n", 1, 20},
        {"no sample", "2\n", "0\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world->set("GeneticFile",
                   c.par != nullptr ? dir.write("run.par", c.par) : dir.file("absent.par"));
        world->set("SampleFile",
                   c.samples != nullptr ? dir.write("run.sam", c.samples) : dir.file("absent.sam"));
        world->set("NumGeneticSimulations", c.simulations);
        capture->clear();
        EXPECT_EQ(world->world->lineagesOfTheGeneticRun(), c.lineages);
        // Nothing is logged in any case, failures included.
        EXPECT_EQ(capture->log(), "");
    }
}

TEST_F(GeneticParametersTest, PerChromosomeArraysAreZeroedOrAbsent) {
    TDemeCollection& d = withFile("1\n", 3);
    EXPECT_EQ(d.num_linkage_blocks_perchrom, std::vector<int32_t>(3, 0));
    EXPECT_EQ(d.tot_recomb_perchrom, std::vector<float>(3, 0.0f));
    EXPECT_EQ(d.numLinkedLociPerBlock.size(), 3u);
    // With zero chromosomes the per-chromosome arrays are empty rather than sized.
    withFile("1\n", 0);
    EXPECT_TRUE(d.num_linkage_blocks_perchrom.empty());
    EXPECT_TRUE(d.tot_recomb_perchrom.empty());
    world->set("NumLinkedLoci", 12);
    world->set("NumIndeLoci", 4);
    // The two counts come straight from NumLinkedLoci and NumIndeLoci.
    d.set_numLoci();
    d.set_numIndepLoci();
    EXPECT_EQ(d.numLoci, 12);
    EXPECT_EQ(d.numIndepLoci, 4);
}

}  // namespace
}  // namespace coalescent_test
