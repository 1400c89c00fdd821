// The readers of observed data: a project file, a VCF file and a Genepop
// file holding the same genes give the same states, laid out sample by sample
// in the sample file's order whatever the order in the file; gaps in every
// spelling become missing genes; bad files are refused with a message that
// names the place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundations/exception.h"
#include "genetree/mut_type.h"
#include "observeddata/genepop_reader.h"
#include "observeddata/observed_data.h"
#include "observeddata/qdx_reader.h"
#include "observeddata/vcf_reader.h"
#include "summarystats/missing_share.h"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

// X and M are short aliases for the missing DNA/SNP state and the missing repeat count, so the
// expected tables below stay one row per line.
constexpr int8_t X = kMissingState;
constexpr int32_t M = kMissingRepeats;

// Samples A and B of `genes` genes each (sample file order); chromosome 1:
// two DNA loci then one SNP locus; chromosome 2: two microsatellites.
ObservedLayout smallLayout(bool diploid, int genes = 2) {
    ObservedLayout layout;
    layout.sampleFile = "samples.sam";
    layout.geneticFile = "genetics.par";
    layout.diploid = diploid;
    layout.sampleNames = {"A", "B"};
    layout.sampleSizes = {genes, genes};
    // Genes of all samples share one axis and each sample starts at its own offset: A at 0 and B
    // at `genes`, so with genes = 4 B's genes are 4 to 7.
    layout.sampleFirstGene = {0, genes};
    // Chromosome 1 holds three loci and chromosome 2 holds two; the refusal messages below, such
    // as "ends after 2 of its 3 loci", count against these lists.
    layout.chromosomes = {{DNA, DNA, SNP}, {MICROSAT, MICROSAT}};
    // This order fixes the order of sitesOfType() entries and of the missing-share cells checked
    // later: DNA, then SNP, then microsatellite.
    layout.types = {StatisticsType::Dna, StatisticsType::Snp, StatisticsType::Microsatellite};
    return layout;
}

// Copies each site's numGenes() states into a nested vector so EXPECT_EQ can compare and print a
// whole table; rows are sites, columns are genes in sample-file order.
std::vector<std::vector<int8_t>> sitesOf(const SiteStates& sites) {
    std::vector<std::vector<int8_t>> all;
    for (int s = 0; s < sites.numSites(); ++s)
        all.emplace_back(sites.site(s), sites.site(s) + sites.numGenes());
    return all;
}

// Same flattening as sitesOf, for microsatellite repeat counts: one row per locus, one column per
// gene.
std::vector<std::vector<int32_t>> lociOf(const LocusRepeats& loci) {
    std::vector<std::vector<int32_t>> all;
    for (int l = 0; l < loci.numLoci(); ++l)
        all.emplace_back(loci.locus(l), loci.locus(l) + loci.numGenes());
    return all;
}

// Haploid genes A1 A2 B1 B2. DNA site 1: G N A A; site 2: C T C ?; SNP: 2 1
// 1 0 (2 is ancestral like 0); microsatellites (qdx: repeat + 500): 1 ? 0 ?
// and 1 0 2 3.
const char* const kHaploidQdx =
    "[Profile]\n\tNbSamples=2\n\tGenotypicData=0\n\tDataType=STANDARD\n\n[Data]\n\t[[Samples]]\n\n"
    "\t\tSampleName=\"B\"\n\t\tSampleSize=2\n\t\tSampleData= {\n"
    "2_1\t1\tAC 1 \t500 502 \t\n"
    "2_2\t1\tA?0\t? 503\t\n"
    "\n}\n"
    "\t\tSampleName=\"A\"\n\t\tSampleSize=2\n\t\tSampleData= {\n"
    "1_1\t1\tgc2 \t501 501 \t\n"
    "1_2\t1\tNT1 \t? 500 \t\n"
    "\n}\n";

// The columns are B_1 A_1 B_2 A_2, so the reader must map columns to genes by name. For example,
// site 1 (REF A, ALT G) gives A_1 = 1 → G = 1, A_2 = "." → X, and B_1 = B_2 = 0 → A = 0, which is
// row {1, X, 0, 0}. Only the third record has DT=SNP in INFO, and the second record shows that GT
// is found even with extra FORMAT keys.
const char* const kHaploidVcf =
    "##fileformat=VCFv4.2\n##contig=<ID=chrX,length=3>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tB_1\tA_1\tB_2\tA_2\n"
    "chrX\t1\t.\tA\tG\t.\tPASS\t.\tGT\t0\t1\t0\t.\n"
    "chrX\t2\t.\tC\tT\t.\tPASS\t.\tGT:DP\t0:3\t0:1\t.:0\t1:2\n"
    "chrX\t3\t.\tA\tC\t.\tPASS\tDT=SNP\tGT\t1\t0\t0\t1\n";

// The codes seen here are A=0, G=1, C=2, T=3. Rows are the two DNA sites, columns are A1 A2 B1 B2.
// In the project file, lowercase "g" and "c" give 1 and 2, and N and ? both give X.
const std::vector<std::vector<int8_t>> kDna = {{1, X, 0, 0}, {2, 3, 2, X}};
const std::vector<std::vector<int8_t>> kSnp = {{0, 1, 1, 0}};

TEST(ObservedReaders, ProjectFileGivesEveryTypeInSampleFileOrder) {
    ScratchDir dir;
    const ObservedLayout layout = smallLayout(false);
    ObservedData data(layout);
    // The project file carries all three data types, so one read is enough for checkEveryTypeGiven
    // to pass.
    readQdxFile(dir.write("data.qdx", kHaploidQdx), data);
    data.checkEveryTypeGiven();
    const SimulationGenes genes = data.genes();
    EXPECT_EQ(sitesOf(genes.dna), kDna);
    EXPECT_EQ(sitesOf(genes.snp), kSnp);
    EXPECT_EQ(lociOf(genes.microsatellites),
              (std::vector<std::vector<int32_t>>{{1, M, 0, M}, {1, 0, 2, 3}}));
    // Two DNA sites, one SNP site and two microsatellite loci, in the order of layout.types.
    EXPECT_EQ(data.sitesOfType(), (std::vector<int64_t>{2, 1, 2}));
}

TEST(ObservedReaders, VcfAndGenepopGiveTheSameGenesAsTheProjectFile) {
    ScratchDir dir;
    const ObservedLayout layout = smallLayout(false);
    ObservedData data(layout);
    // With an empty PopulationMap, VCF columns are matched to samples by their names, such as B_1
    // to sample B; the VcfColumnOfNoSample case shows an unknown name being refused. This file
    // supplies DNA and SNP only.
    readVcfFile(dir.write("data.vcf", kHaploidVcf), PopulationMap(), data);
    // Populations in sample-file order; 0, 00 and 000 are missing.
    readGenepopFile(dir.write("data.gen",
                              "title line\nm1, m2\nPop\na1 , 101 101\na2 ,000 100\n"
                              "POP\nb1,  100 102\nb2 , 0 103\n"),
                    PopulationMap(), data);
    // The VCF and the Genepop file together give every type, because each type comes from exactly
    // one file.
    data.checkEveryTypeGiven();
    const SimulationGenes genes = data.genes();
    EXPECT_EQ(sitesOf(genes.dna), kDna);
    EXPECT_EQ(sitesOf(genes.snp), kSnp);
    // Genepop alleles are kept as written: 101 stays 101, while the project file stores repeat +
    // 500. A single 0 and 000 both give M.
    EXPECT_EQ(lociOf(genes.microsatellites),
              (std::vector<std::vector<int32_t>>{{101, M, 100, M}, {101, 100, 102, 103}}));
}

// Each diploid individual fills two adjacent genes, a1 a1 a2 a2 b1 b1 b2 b2, and B starts at gene
// 4.
TEST(ObservedReaders, DiploidFilesPairTheGenesOfEachIndividual) {
    ScratchDir dir;
    const ObservedLayout layout = smallLayout(true, 4);
    // Individuals a1 a2 (sample A) and b1 b2 (B), named through a population
    // map; VCF calls phased, unphased, half and wholly missing.
    const std::string map =
        dir.write("popmap.txt", "# individual sample\nb1 B\na1\tA\na2 A\n\nb2 B\n");
    // One population map serves both the VCF and the Genepop reader; its comment line, blank line
    // and mixed tab/space separators are all accepted.
    ObservedData fromVcf(layout);
    const PopulationMap populations(map, layout);
    // CHROM '7' still lands on chromosome 1, the only chromosome with DNA or SNP loci. With ALT
    // "A,G", allele index 0 is T, 1 is A and 2 is G, so "0|1" gives (3, 0) and "2/2" gives (1, 1).
    // Position 3 is read as the SNP site here without a DT=SNP tag.
    readVcfFile(dir.write("data.vcf",
                          "##fileformat=VCFv4.3\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta1\tb1\ta2\tb2\n"
                          "7\t1\t.\tT\tA,G\t.\t.\t.\tGT\t0|1\t2/2\t./1\t.\n"
                          "7\t3\t.\tA\tC\t.\t.\t.\tGT\t0/0\t1|0\t0/1\t0/0\n"),
                populations, fromVcf);
    // Here the locus names sit on separate lines. Four-digit genotypes split into two two-digit
    // alleles: "0102" gives 1 and 2, and both "0000" and "0" give M for both genes.
    readGenepopFile(dir.write("data.gen",
                              "t\nm1\nm2\nPop\na1, 0101 0202\na2, 0000 0\nPop\n"
                              "b1, 0303 0000\nb2, 0404 0102\n"),
                    populations, fromVcf);
    // The VCF leaves position 2 out, so this data has one DNA site where the project file below
    // has two.
    const SimulationGenes genes = fromVcf.genes();
    // DNA T=3 A=0 G=1: a1 (3,0) a2 (X,0) b1 (1,1) b2 (X,X).
    EXPECT_EQ(sitesOf(genes.dna), (std::vector<std::vector<int8_t>>{{3, 0, X, 0, 1, 1, X, X}}));
    EXPECT_EQ(sitesOf(genes.snp), (std::vector<std::vector<int8_t>>{{0, 0, 0, 1, 1, 0, 0, 0}}));
    EXPECT_EQ(
        lociOf(genes.microsatellites),
        (std::vector<std::vector<int32_t>>{{1, 1, M, M, 3, 3, 4, 4}, {2, 2, M, M, M, M, 1, 2}}));

    // The same genes in a project file: an individual's second gene on the next line.
    ObservedData fromQdx(layout);
    // With GenotypicData=1, each individual's second line starts with tabs and has no name or
    // count field. For example, "TA0"/"AA0" gives a1 the DNA site 1 states T=3 and A=0.
    readQdxFile(dir.write("data.qdx",
                          "[Profile]\n\tGenotypicData=1\n[Data]\n"
                          "\t\tSampleName=\"A\"\n\t\tSampleSize=2\n\t\tSampleData= {\n"
                          "1_1\t1\tTA0 \t501 502 \t\n\t\tAA0 \t501 502 \t\n"
                          "1_2\t1\t?A0 \t? ? \t\n\t\tA?1 \t? ? \t\n}\n"
                          "\t\tSampleName=\"B\"\n\t\tSampleSize=2\n\t\tSampleData= {\n"
                          "2_1\t1\tGA1 \t503 ? \t\n\t\tGA0 \t503 ? \t\n"
                          "2_2\t1\tNA0 \t504 501 \t\n\t\tNA0 \t504 502 \t\n}\n"),
                fromQdx);
    const SimulationGenes same = fromQdx.genes();
    // Only the DNA site 1 and the SNP site carry two states or a gap.
    EXPECT_EQ(sitesOf(same.dna), (std::vector<std::vector<int8_t>>{{3, 0, X, 0, 1, 1, X, X},
                                                                   {0, 0, 0, X, 0, 0, 0, 0}}));
    // SNP and microsatellite genes must agree gene for gene whichever format was read.
    EXPECT_EQ(sitesOf(same.snp), sitesOf(genes.snp));
    EXPECT_EQ(lociOf(same.microsatellites), lociOf(genes.microsatellites));
    // Missing shares: A has 3 missing DNA states of 4 genes x 2 sites, B 2 of 8;
    // the VCF has one DNA site (A: 1 of 4, B: 2 of 4).
    EXPECT_EQ(missingShareCells(layout.types, layout.sampleSizes, same, fromQdx.sitesOfType()),
              "\t0.25\t0.25\t0\t0\t0.5\t0.25");
    // The VCF's single DNA site gives A 1 of 4 (0.25) and B 2 of 4 (0.5); the other cells match
    // the project file.
    EXPECT_EQ(missingShareCells(layout.types, layout.sampleSizes, genes, fromVcf.sitesOfType()),
              "\t0.25\t0.5\t0\t0\t0.5\t0.25");
}

// A faulty file and a piece of the message it must give.
struct BadFile {
    // Becomes the test-case name through the name generator below.
    const char* name;
    const char* format;  // qdx, vcf or gen
    // The whole file content, written to data.<format> before reading.
    std::string text;
    // Only a substring of the thrown message has to match, not the whole text.
    const char* message;
};

std::string vcfHeader(const std::string& columns = "\tA_1\tA_2\tB_1\tB_2") {
    return "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT" + columns +
           "\n";
}
// The declared SampleSize is passed apart from the gene lines, so a case can declare a size that
// differs from the number of lines it holds.
std::string qdxSample(const std::string& name, const std::string& lines, int size = 2) {
    return "\t\tSampleName=\"" + name + "\"\n\t\tSampleSize=" + std::to_string(size) +
           "\n\t\tSampleData= {\n" + lines + "}\n";
}
const std::string kQdxProfile = "[Profile]\n\tGenotypicData=0\n[Data]\n";
// A valid block of B's two haploid genes, reused to trigger the duplicate-sample case and placed
// after a faulty A block.
const std::string kGoodB = qdxSample("B", "2_1\t1\tAC1\t500 500\t\n2_2\t1\tAC1\t500 500\t\n");

class BadObservedFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadObservedFileTest, IsRefusedWithItsPlace) {
    const BadFile& bad = GetParam();
    ScratchDir dir;
    const ObservedLayout layout = smallLayout(false);
    ObservedData data(layout);
    // The format string chooses both the file's extension and, below, which reader runs.
    const std::string path = dir.write(std::string("data.") + bad.format, bad.text);
    try {
        if (std::string(bad.format) == "qdx") readQdxFile(path, data);
        if (std::string(bad.format) == "vcf") readVcfFile(path, PopulationMap(), data);
        if (std::string(bad.format) == "gen") readGenepopFile(path, PopulationMap(), data);
        // Reached only if the reader did not throw; FAIL also ends the test there.
        FAIL() << "accepted";
    } catch (const TException& e) {
        const std::string message = e.message().c_str();
        EXPECT_NE(message.find(bad.message), std::string::npos) << message;
        // Every refusal must also name the file path, not only the fault.
        EXPECT_NE(message.find(path), std::string::npos) << message;
    }
}

// Worked counts behind the messages: VcfDiploidCallInHaploidData puts "1/1" in column 11, which is
// A_2 after the nine fixed columns and A_1. QdxWrongSize declares 1 and gives 1 line, but the
// sample file gives A 2 genes. GenepopWidthChanges sets a width of 3 digits with "101", so "11" is
// refused. GenepopTooManyPopulations has a third Pop but the layout has two samples.
// GenepopTooManyInSample gives A three individuals where it has two haploid genes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadObservedFileTest,
    ::testing::Values(
        BadFile{"QdxUnknownSample", "qdx", kQdxProfile + qdxSample("C", "x\t1\tAC1\t500 500\t\n"),
                "line 4: the sample 'C' is not in the sample file 'samples.sam'"},
        BadFile{"QdxSampleTwice", "qdx", kQdxProfile + kGoodB + kGoodB,
                "the sample 'B' is given twice"},
        BadFile{"QdxBadBase", "qdx",
                kQdxProfile + qdxSample("A", "1_1\t1\tAX1\t500 500\t\n1_2\t1\tAC1\t500 500\t\n"),
                "line 7: chromosome 1, locus 2: \"X\" where A, G, C, T, N or ? was expected"},
        BadFile{"QdxShortChromosome", "qdx",
                kQdxProfile + qdxSample("A", "1_1\t1\tAC\t500 500\t\n1_2\t1\tAC1\t500 500\t\n"),
                "chromosome 1 ends after 2 of its 3 loci"},
        BadFile{
            "QdxLongChromosome", "qdx",
            kQdxProfile + qdxSample("A", "1_1\t1\tAC1\t500 500 501\t\n1_2\t1\tAC1\t500 500\t\n"),
            "chromosome 2 has more than the 2 loci"},
        BadFile{"QdxEmptyChromosome", "qdx",
                kQdxProfile + qdxSample("A", "1_1\t1\tAC1\t\n1_2\t1\tAC1\t500 500\t\n"),
                "line 7: chromosome 2 ends after 0 of its 2 loci"},
        BadFile{"QdxMissingChromosome", "qdx",
                kQdxProfile + qdxSample("A", "1_1\t1\tAC1\n1_2\t1\tAC1\t500 500\t\n"),
                "line 7: a gene line needs a name field, a count field and one field per "
                "chromosome (2); it has 1"},
        BadFile{"QdxWrongSize", "qdx",
                kQdxProfile + qdxSample("A", "1_1\t1\tAC1\t500 500\t\n", 1) + kGoodB,
                "sample 'A' has 1 genes in this file; the sample file 'samples.sam' gives it 2"},
        BadFile{"QdxDeclaredSizeDiffers", "qdx",
                kQdxProfile + qdxSample("A", "1_1\t1\tAC1\t500 500\t\n", 2),
                "SampleSize=2 but the block holds 1 gene lines"},
        BadFile{"QdxGenotypicDiffers", "qdx", "[Profile]\n\tGenotypicData=1\n",
                "GenotypicData=1 but the settings give GenotypicData=0"},
        BadFile{"QdxUnclosed", "qdx", kQdxProfile + "\t\tSampleName=\"A\"\n\t\tSampleData= {\n",
                "no closing '}'"},
        BadFile{"VcfNoFileformat", "vcf", "#CHROM\tPOS\n", "line 1: the first line must be"},
        BadFile{"VcfNoHeaderLine", "vcf", "##fileformat=VCFv4.2\n1\t1\n", "the header line"},
        BadFile{"VcfColumnOfNoSample", "vcf", vcfHeader("\tA_1\tA_2\tZ_1\tB_2"),
                "line 2: the column 'Z_1' names no sample"},
        BadFile{"VcfTooFewIndividuals", "vcf", vcfHeader("\tA_1\tA_2\tB_1"),
                "sample 'B' has 1 genes in this file; the sample file 'samples.sam' gives it 2"},
        BadFile{"VcfShortRecord", "vcf", vcfHeader() + "1\t1\t.\tA\tG\t.\t.\t.\tGT\t0\t1\t0\n",
                "line 3: the record has 12 columns; the header gives 13"},
        BadFile{"VcfDiploidCallInHaploidData", "vcf",
                vcfHeader() + "1\t1\t.\tA\tG\t.\t.\t.\tGT\t0\t1/1\t0\t0\n",
                "line 3: GT \"1/1\" of column 11 has 2 alleles; GenotypicData=0 needs 1"},
        BadFile{"VcfAlleleBeyondAlt", "vcf",
                vcfHeader() + "1\t1\t.\tA\tG\t.\t.\t.\tGT\t0\t2\t0\t0\n",
                "is not a call of this site's 2 alleles"},
        BadFile{"VcfNoGt", "vcf", vcfHeader() + "1\t1\t.\tA\tG\t.\t.\t.\tDP\t0\t1\t0\t0\n",
                "FORMAT \"DP\" has no GT"},
        BadFile{
            "VcfUnsorted", "vcf",
            vcfHeader() +
                "1\t2\t.\tA\tG\t.\t.\t.\tGT\t0\t1\t0\t0\n1\t2\t.\tA\tG\t.\t.\t.\tGT\t0\t1\t0\t0\n",
            "line 4: position 2 of CHROM '1' does not come after position 2"},
        BadFile{"VcfIndelAtDnaSite", "vcf",
                vcfHeader() + "1\t1\t.\tA\tAT\t.\t.\t.\tGT\t0\t1\t0\t0\n",
                "line 3: the allele \"AT\" of a DNA site is not a single base"},
        BadFile{"VcfSiteOnMicrosatelliteChromosome", "vcf",
                vcfHeader() + "2\t1\t.\tA\tG\t.\t.\t.\tGT\t0\t1\t0\t0\n",
                "CHROM '2' (chromosome 2) has no DNA or SNP locus"},
        BadFile{"VcfTooManySnpSites", "vcf",
                vcfHeader() + "1\t3\t.\tA\tG\t.\t.\tDT=SNP\tGT\t0\t1\t0\t0\n1\t4\t.\tA\tG\t.\t."
                              "\tDT=SNP\tGT\t0\t1\t0\t0\n",
                "line 4: CHROM '1' (chromosome 1) has more SNP sites than the 1 loci"},
        BadFile{"VcfPositionPastMixedChromosome", "vcf",
                vcfHeader() + "1\t9\t.\tA\tG\t.\t.\t.\tGT\t0\t1\t0\t0\n",
                "position 9 lies past the 3 loci of CHROM '1' (chromosome 1)"},
        BadFile{
            "VcfTooManyChromosomeNames", "vcf",
            vcfHeader() +
                "a\t1\t.\tA\tG\t.\t.\t.\tGT\t0\t1\t0\t0\nb\t1\t.\tA\tG\t.\t.\t.\tGT\t0\t1\t0\t0\n",
            "the file names 2 chromosomes (CHROM and ##contig) but the genetic parameter file "
            "'genetics.par' has 1 with DNA or SNP loci"},
        BadFile{"VcfMultiallelicSnp", "vcf",
                vcfHeader() + "1\t3\t.\tA\tG,T\t.\t.\t.\tGT\t0\t1\t2\t0\n",
                "a SNP site has two alleles; this one has 3"},
        BadFile{"GenepopNoPop", "gen", "title\nm1\nm2\n", "no \"Pop\" line"},
        BadFile{"GenepopLocusCount", "gen", "title\nm1\nPop\n",
                "line 3: the file names 1 loci; the genetic parameter file 'genetics.par' has 2 "
                "microsatellite loci"},
        BadFile{"GenepopNoComma", "gen", "title\nm1,m2\nPop\na1 101 101\n",
                "line 4: an individual's line needs a comma"},
        BadFile{"GenepopWidthChanges", "gen", "title\nm1,m2\nPop\na1, 101 11\n",
                "line 4: locus 2: \"11\" is not one allele of 3 digits"},
        BadFile{"GenepopLetters", "gen", "title\nm1,m2\nPop\na1, 101 1a1\n",
                "locus 2: \"1a1\" is not a genotype of digits"},
        BadFile{"GenepopTooFewGenotypes", "gen", "title\nm1,m2\nPop\na1, 101\n",
                "line 4: the individual has 1 genotypes; the file names 2 loci"},
        BadFile{"GenepopTooManyPopulations", "gen",
                "title\nm1,m2\nPop\na,101 101\nPop\nb,101 101\nPop\nc, 101 101\n",
                "line 8: population 3 has no sample in the sample file"},
        BadFile{"GenepopTooManyInSample", "gen",
                "title\nm1,m2\nPop\na,101 101\nb,101 101\nc,101 101\n",
                "line 6: sample 'A' has more individuals than the sample file"}),
    [](const ::testing::TestParamInfo<BadFile>& caseInfo) {
        // Test names come from this field, so every case name must be unique and made of
        // identifier characters.
        return std::string(caseInfo.param.name);
    });

TEST(ObservedReaders, EachDataTypeComesFromOneFile) {
    ScratchDir dir;
    const ObservedLayout layout = smallLayout(false);
    ObservedData data(layout);
    // The VCF gives DNA and SNP but no microsatellites, so the completeness check must throw.
    readVcfFile(dir.write("data.vcf", kHaploidVcf), PopulationMap(), data);
    try {
        data.checkEveryTypeGiven();
        FAIL() << "microsatellites not given";
    } catch (const TException& e) {
        EXPECT_NE(
            std::string(e.message().c_str()).find("has MICROSAT loci and no data file gives them"),
            std::string::npos)
            << e.message();
    }
    try {
        // The VCF has already supplied DNA to this data, so a project file that also carries DNA
        // is refused.
        readQdxFile(dir.write("data.qdx", kHaploidQdx), data);
        FAIL() << "DNA given twice";
    } catch (const TException& e) {
        EXPECT_NE(std::string(e.message().c_str()).find("the DNA data are given by two files"),
                  std::string::npos)
            << e.message();
    }
}

TEST(ObservedReaders, GapsAreNotedByChromosomeAndLocus) {
    ScratchDir dir;
    const ObservedLayout layout = smallLayout(false);
    ObservedData data(layout);
    LocusGaps gaps;
    // Gaps are recorded only if the sink is registered before reading.
    data.recordGaps(&gaps);
    readQdxFile(dir.write("data.qdx", kHaploidQdx), data);
    // Genes A1 A2 B1 B2: DNA locus 1 lacks A2, locus 2 B2; microsatellite 1 A2 and B2.
    EXPECT_EQ(gaps, (LocusGaps{{{1}, {3}, {}}, {{1, 3}, {}}}));

    // A VCF mask needs POS to be the locus: a SNP site at the place of a DNA locus is refused.
    ObservedData fromVcf(layout);
    fromVcf.recordGaps(&gaps);
    try {
        // Position 1 is a DNA locus of chromosome 1, so a record tagged DT=SNP there cannot be
        // placed in the gap record.
        readVcfFile(dir.write("data.vcf", vcfHeader("\tA_1\tA_2\tB_1\tB_2") +
                                              "1\t1\t.\tA\tG\t.\t.\tDT=SNP\tGT\t0\t1\t0\t.\n"),
                    PopulationMap(), fromVcf);
        FAIL() << "accepted";
    } catch (const TException& e) {
        EXPECT_NE(std::string(e.message().c_str())
                      .find("line 3: position 1 is not a SNP locus of chromosome 1: a mask of "
                            "missing genes needs POS to be the site's place"),
                  std::string::npos)
            << e.message();
    }
}

TEST(ObservedReaders, PopulationMapFaultsNameTheLine) {
    ScratchDir dir;
    const ObservedLayout layout = smallLayout(false);
    // Each pair is a map file's content and a piece of the message its refusal must contain.
    for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
             {"a A\nb Z\n", "line 2: the sample 'Z' of individual 'b' is not in the sample file"},
             {"a A\nb B\na B\n", "line 3: the individual 'a' is listed twice (lines 1 and 3)"},
             {"a A extra\n", "line 1: a line needs two columns"},
             {"\n# nothing\n", "the file lists no individual"}}) {
        try {
            // The map is read and checked when it is constructed, so constructing a temporary is
            // enough to trigger the error.
            PopulationMap(dir.write("map.txt", bad.first), layout);
            // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases after one
            // is accepted.
            ADD_FAILURE() << "accepted " << bad.first;
        } catch (const TException& e) {
            EXPECT_NE(std::string(e.message().c_str()).find(bad.second), std::string::npos)
                << e.message();
        }
    }
}

}  // namespace
