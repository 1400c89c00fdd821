// The sample file: every check, its message, and how accepted samples become demes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "coalescent/deme_collection.h"
#include "coalescent/written_samples.h"
#include "coalescent_world.h"
#include "support/test_support.h"

namespace coalescent_test {
namespace {

// 3 rows x 4 columns; (1,1) holds no cell and (2,0) lies under the sea. A cell
// (r, c) is centred on longitude c + 0.5 and latitude 2.5 - r. Every land cell
// holds 10 individuals at EndTime, except (2,2) with 3.
class SampleReaderTest : public CoalescentTest {
  protected:
    // Every test starts from the one-layer world; a test that needs another shape or a clean state
    // calls build again, which discards this one.
    void SetUp() override {
        CoalescentTest::SetUp();
        build(1);
    }
    // The world is destroyed before the base fixture's own teardown runs.
    void TearDown() override {
        world.reset();
        CoalescentTest::TearDown();
    }
    // Replaces the world with a fresh 3 x 4 one with the given number of layers, and gives every
    // land cell and layer 10 individuals at generation 5, the counts that sample sizes are checked
    // against.
    void build(int layers) {
        // The old world is released before the new one is made, so two never exist at once.
        world.reset();
        world = std::make_unique<HandWorld>(std::vector<std::string>{"1111", "1.11", "1111"},
                                            layers, 5);
        for (cell* c : world->world->grid.landCells) {
            for (int layer = 0; layer < layers; ++layer) world->setN(c, 5, layer, 10);
        }
        // Cell (2,2), at latitude 0.5 and longitude 2.5, has only 3 individuals, so a sample of 4
        // there is refused for its density.
        world->setN(world->at(2, 2), 5, 0, 3);
        // (2,0) keeps its cell but is marked not above sea, so a sample at latitude 0.5 and
        // longitude 0.5 lands there and is reported on the water, like one in the missing cell
        // (1,1).
        world->at(2, 0)->aboveSea = false;
    }
    // Writes the text as pop.sam in the scratch directory, points SampleFile at it and returns
    // what readCoalSimParams gives: 1 when the reading goes through, even with samples dropped,
    // and 0 when it fails.
    int read(const std::string& text) {
        world->set("SampleFile", dir.write("pop.sam", text));
        return world->demes().readCoalSimParams();
    }

    test_support::ScratchDir dir;
    std::unique_ptr<HandWorld> world;
};

TEST_F(SampleReaderTest, EachCheckReportsAndDecides) {
    struct Case {
        const char* name;
        int genotypic;
        const char* file;
        int result;
        int demes;
        std::vector<std::string> logParts;  // in this order
    };
    // A sample line gives name, gene count, layer, latitude and longitude. In the first case,
    // latitude 3.0 is the top edge of row 0 (centre 2.5) and longitude 4.0 is the right edge of
    // column 3 (centre 3.5), yet the sample is still accepted.
    const Case cases[] = {
        {"exactly on the upper bounds: first row, last column", 0, "1\nb 2 0 3.0 4.0\n", 1, 1, {}},
        {"out of world",
         0,
         "2\nf 2 0 2.5 4.01\na 2 0 2.5 0.5\n",
         1,
         1,
         {" ERROR: [the population 'f' is out of World coordinates!]\n",
          "line 2: latitude 2.5, longitude 4.01"}},
        {"a layer that does not exist stops the reading",
         0,
         "3\na 2 0 2.5 0.5\nw 2 1 2.5 1.5\nb 2 0 3.0 4.0\n",
         1,
         1,
         {"ERROR:[the no of deme # w does not exist!]\n", "line 3: layer 1"}},
        {"on water, then under the sea",
         0,
         "2\nc 2 0 1.5 1.5\ne 2 0 0.5 0.5\n",
         1,
         0,
         {"\nOne or more samples can not be used, see vastrid2.log for more details.\n"
          " WARNING: [the population 'c' is on the water!]\n"
          "WARNING: [the population 'c' is on the water!]\n",
          "line 2: row 1, column 1",
          " WARNING: [the population 'e' is on the water!]\n"
          "WARNING: [the population 'e' is on the water!]\n"}},
        {"not colonised enough",
         0,
         "1\nd 4 0 0.5 2.5\n",
         1,
         0,
         {" WARNING:  [the population 'd' has not been colonised or it's density (3) is smaller "
          "than the sample size (4)!]\n"}},
        {"odd size in genotypic mode fails the whole reading",
         1,
         "2\na 2 0 2.5 0.5\nh 7 0 2.5 3.5\n",
         0,
         1,
         {" ERROR: When simulating genotypic data, each (haploid) sample size\n must be an even "
          "number. Please correct your sample file (*.sam).\n",
          "line 3: sample 'h' has 7 genes"}},
        {"odd size is fine for haploid data", 0, "1\nh 7 0 2.5 3.5\n", 1, 1, {}},
        {"an unreadable sample line",
         0,
         "2\na 2 0 2.5 0.5\nb two 0 1 1\n",
         0,
         1,
         {"\nthe .sam file has not been read\n", "line 3: a sample line needs"}},
        {"fewer samples than announced",
         0,
         "2\na 2 0 2.5 0.5\n",
         0,
         1,
         {"\nthe .sam file has not been read\n", "the file ends after 1 of its 2 samples"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh world, so demes accepted in one case do not count in the
        // next.
        build(1);
        capture->clear();
        world->set("GenotypicData", c.genotypic);
        EXPECT_EQ(read(c.file), c.result);
        EXPECT_EQ(world->demes().numDemes, c.demes);
        const std::string log = capture->log();
        // Each part is searched for only after the end of the previous one, so the parts must
        // appear in the listed order.
        size_t from = 0;
        for (const std::string& part : c.logParts) {
            const size_t at = log.find(part, from);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: " << part << "\n" << log;
            from = at + part.size();
        }
        // The problem is shown on the console too, with where it is.
        if (!c.logParts.empty()) {
            // Only the last, most specific part is looked for on the console.
            EXPECT_NE(capture->console().find(c.logParts.back()), std::string::npos);
        }
        // The summary line about unusable samples is printed at most once per reading.
        EXPECT_LE(countOf(log, "One or more samples can not be used"), 1);
    }
}

// Every sample of the file keeps its name and position, in file order, used
// or not (the summary statistics name their columns after them); the samples after a
// wrong layer are named but not used, and an unreadable line among them only
// ends the names. Written samples know their line among the file's samples.
TEST_F(SampleReaderTest, EverySampleOfTheFileIsNamedUsedOrNot) {
    // In the first case the samples sit at file indices 0 to 5, and only a (1) and b (4) are
    // accepted. In the others only a (0) is accepted, because the wrong layer of w stops the use
    // of every later sample.
    const struct {
        const char* file;
        std::vector<std::string> names;
        std::vector<int> writtenLines;
    } cases[] = {
        {"6\nf 2 0 2.5 4.01\na 2 0 2.5 0.5\nc 2 0 1.5 1.5\nd 4 0 0.5 2.5\nb 2 0 3.0 4.0\n"
         "w 2 1 2.5 1.5\n",
         {"f", "a", "c", "d", "b", "w"},
         {1, 4}},
        {"4\na 2 0 2.5 0.5\nw 2 1 2.5 1.5\nb 2 0 3.0 4.0\nx 2 0 3.0 4.0\n",
         {"a", "w", "b", "x"},
         {0}},
        {"4\na 2 0 2.5 0.5\nw 2 1 2.5 1.5\nb 2 0 3.0 4.0\nbroken\n", {"a", "w", "b"}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        build(1);
        ASSERT_EQ(read(c.file), 1);
        // The names and coordinates are checked once the initial deme list exists.
        world->demes().createInitialDemeList();
        EXPECT_EQ(c.names, world->demes().sampleFileNames);
        // And its position, latitude first as the file gives it, for the
        // distances between samples.
        const std::vector<TSampleCoordinates>& at = world->demes().sampleFileCoordinates;
        ASSERT_EQ(c.names.size(), at.size());
        // The first sample always lies on latitude 2.5. Its longitude is 4.01 only when it is f,
        // which lies outside the world yet is still recorded.
        EXPECT_EQ(2.5f, at[0].latitude);
        EXPECT_EQ(c.names[0] == "f" ? 4.01f : 0.5f, at[0].longitude);
        // The index of b differs between cases, so it is found by name.
        const size_t b =
            static_cast<size_t>(std::find(c.names.begin(), c.names.end(), "b") - c.names.begin());
        ASSERT_LT(b, at.size());
        EXPECT_EQ(3.0f, at[b].latitude);  // after a wrong layer too
        EXPECT_EQ(4.0f, at[b].longitude);
        std::vector<int> lines;
        for (const WrittenSample& sample : writtenSamples(world->demes()))
            lines.push_back(sample.fileIndex);
        EXPECT_EQ(c.writtenLines, lines);
    }
}

TEST_F(SampleReaderTest, TheCanNotBeUsedLineComesOnlyBeforeTheFirstDroppedSample) {
    // A sample dropped for its density counts as the first dropped one.
    EXPECT_EQ(read("2\nd 4 0 0.5 2.5\nc 2 0 1.5 1.5\n"), 1);
    // d is refused for its density before c meets the water, so the summary line never appears,
    // while c's water warning appears twice, as in the single-sample water case above.
    EXPECT_EQ(countOf(capture->log(), "One or more samples can not be used"), 0);
    EXPECT_EQ(countOf(capture->log(), "is on the water!]"), 2);
}

TEST_F(SampleReaderTest, UnreadableFileFailsTheReading) {
    world->set("SampleFile", dir.file("absent.sam"));
    // A sample file that does not exist fails the whole reading with 0, and the console message
    // names the missing file.
    EXPECT_EQ(world->demes().readCoalSimParams(), 0);
    EXPECT_NE(capture->log().find("\nthe .sam file has not been read\n"), std::string::npos);
    EXPECT_NE(capture->console().find("absent.sam"), std::string::npos);
}

TEST_F(SampleReaderTest, SamplesOfOneCellAndLayerMergeIntoOneDeme) {
    // The third line starts with a blank, so its name is empty. It has 3 genes at latitude 2.7 and
    // longitude 0.2, inside cell (0,0) like a, and the words after its coordinates do not stop the
    // reading.
    ASSERT_EQ(read("3\na 2 0 2.5 0.5\nb 2 0 3.0 4.0\n 3 0 2.7 0.2 same cell, no name\n"), 1);
    TDemeCollection& d = world->demes();
    ASSERT_EQ(d.numDemes, 2);
    TDeme* merged = d.demeAt(world->at(0, 0)->dbIndex, 0);
    ASSERT_NE(merged, nullptr);
    // The 2 genes of a plus the 3 of the nameless sample give 5. One sample has been merged into
    // this deme, which stays first in the list.
    EXPECT_EQ(merged->sampleSize, 5);
    EXPECT_EQ(merged->numMergedSamples, 1);
    EXPECT_EQ(merged->listIndex, 0);
    ASSERT_EQ(merged->samples.size(), 2u);
    EXPECT_EQ(merged->samples[1].size, 3);
    EXPECT_EQ(merged->samples[1].sampleIndex, 2);
    ASSERT_EQ(merged->sampleNames.size(), 3u);
    EXPECT_STREQ(merged->sampleNames[0].c_str(), "a");
    EXPECT_STREQ(merged->sampleNames[1].c_str(), "a");
    EXPECT_STREQ(merged->sampleNames[2].c_str(), "");  // a leading blank gives an empty name
    ASSERT_EQ(d.sampleList.size(), 3u);
    // Pairs of deme position and position within the deme, in file order: a is the first sample of
    // deme 0, b the first of deme 1, and the nameless one the second of deme 0.
    const int expected[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.sampleList[static_cast<size_t>(i)].demePosition, expected[i][0]);
        EXPECT_EQ(d.sampleList[static_cast<size_t>(i)].positionInDeme, expected[i][1]);
    }

    // The tips go to the demes in list order.
    d.createInitialDemeList();
    // createLineages is run with one linked locus, set on the node class before the call.
    TNode::num_linked_loci = 1;
    ASSERT_EQ(d.createLineages(), 1);
    // There are 7 tips: first the 5 of the merged deme, then the 2 from b's cell (0,3). Node
    // numbers count from 1.
    EXPECT_EQ(d.taxa, 7);
    EXPECT_EQ(merged->lineages.count(), 5);
    for (int i = 0; i < 7; ++i) {
        TNode* tip = d.tree.nodeAt(i);
        EXPECT_EQ(tip->demeNumber, i < 5 ? 0 : 1);
        EXPECT_EQ(tip->sampleCell, i < 5 ? world->at(0, 0)->dbIndex : world->at(0, 3)->dbIndex);
        EXPECT_EQ(tip->nodeNumber, i + 1);
    }
    EXPECT_EQ(merged->sampleNodes.first(), d.tree.nodeAt(0));
}

TEST_F(SampleReaderTest, ImmigrantFilesAreWrittenForAcceptedSamplesOnRequest) {
    // The file name is built from this directory, with its trailing slash, followed by the stem.
    world->world->geneticOutputDirectory = (dir.path() + "/").c_str();
    world->world->geneticOutputStem = "run";
    const std::string file = "2\na 2 0 2.5 0.5\nc 2 0 1.5 1.5\n";  // the second is on water
    const std::string accepted = "run_Immigrants_" + std::to_string(world->at(0, 0)->dbIndex);
    ASSERT_EQ(read(file), 1);
    // Without ImmigDistrFile, no immigrant file is written.
    EXPECT_FALSE(dir.exists(accepted + "_P1.nm"));
    world->set("ImmigDistrFile", 1);
    // Rebuilding discards these settings, so the directory, stem and flag are set again on the new
    // world before the second reading.
    build(1);
    world->world->geneticOutputDirectory = (dir.path() + "/").c_str();
    world->world->geneticOutputStem = "run";
    world->set("ImmigDistrFile", 1);
    ASSERT_EQ(read(file), 1);
    EXPECT_TRUE(dir.exists(accepted + "_P1.nm"));
    int immigrantFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().find("_Immigrants_") != std::string::npos) {
            ++immigrantFiles;
        }
    }
    // Only the accepted sample a gets a file; c, on the water, gets none.
    EXPECT_EQ(immigrantFiles, 1);
}

TEST_F(SampleReaderTest, TwoLayerWorldsAcceptTheSecondLayer) {
    build(2);
    // The same cell gives two demes here, one per layer, because layer 1 exists in this world.
    ASSERT_EQ(read("2\na 2 1 2.5 0.5\nb 2 0 2.5 0.5\n"), 1);
    TDemeCollection& d = world->demes();
    EXPECT_EQ(d.numDemes, 2);
    EXPECT_NE(d.demeAt(world->at(0, 0)->dbIndex, 1), nullptr);
    EXPECT_NE(d.demeAt(world->at(0, 0)->dbIndex, 0), nullptr);
}

TEST_F(SampleReaderTest, AnEmptySampleSetGivesNoTree) {
    // An announced count of 0 makes a valid file, but createLineages then returns 0 and logs that
    // the tree is empty.
    ASSERT_EQ(read("0\n"), 1);
    TDemeCollection& d = world->demes();
    d.createInitialDemeList();
    EXPECT_EQ(d.createLineages(), 0);
    EXPECT_NE(capture->log().find("TDemeCollection::createlineages() : Tree is empty \n"),
              std::string::npos);
}

}  // namespace
}  // namespace coalescent_test
