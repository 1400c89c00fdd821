/*
 * Builds the ObservedLayout that observed data are checked against. readObservedLayout takes the
 * sample file name, the genetic file name and GenotypicData from the world's settings. It reads
 * the sample file into names, sizes, first genes and positions, then has the world's deme
 * collection read each chromosome of the genetic parameter file to learn the data-type code of
 * every locus. Last, it refuses a layout whose loci-by-genes buffers could not be addressed, or
 * one with no statistics type. readSamples needs layout.diploid set first, because it refuses odd
 * sample sizes for diploid data.
 */
#include "observeddata/observed_layout.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/world.h"
#include "coalescent/deme_collection.h"
#include "coalescent/input_report.h"
#include "foundations/exception.h"
#include "summarystats/missing_share.h"
#include "summarystats/simulation_recorder.h"

namespace {

constexpr char kSampleFileRole[] = "sample file";
constexpr char kParFileRole[] = "genetic parameter file";

void readSamples(ObservedLayout& layout) {
    std::ifstream in(layout.sampleFile);
    if (!in.is_open())
        coalescent_input::refuse(kSampleFileRole, layout.sampleFile, 0,
                                 "the file cannot be opened");
    std::string line;
    // Starting at -1 means an empty or unreadable first line fails the check below, as does a
    // negative count.
    int count = -1;
    {
        std::istringstream fields;
        // When the file has no first line, fields stays empty, so the extraction fails and the
        // refusal quotes an empty line.
        if (coalescent_input::readTextLine(in, line)) fields.str(line);
        if (!(fields >> count) || count < 0) {
            coalescent_input::refuse(
                kSampleFileRole, layout.sampleFile, 1,
                "the first line must give the number of samples (\"" + line + "\")");
        }
    }
    // The running total of the sizes read so far, which is the first gene of the next sample:
    // sizes 4 and 6 give first genes 0 and 4.
    int first = 0;
    for (int i = 0; i < count; ++i) {
        // As the simulations read it: the name up to the first blank, then the size.
        if (!coalescent_input::readTextLine(in, line)) {
            coalescent_input::refuse(kSampleFileRole, layout.sampleFile, 0,
                                     "the file ends after " + std::to_string(i) + " of its " +
                                         std::to_string(count) + " samples");
        }
        // With no blank or tab, the whole line is the name and fields is empty, so the size
        // extraction below fails and the line is refused.
        const size_t blank = line.find_first_of(" \t");
        const std::string name = line.substr(0, blank);
        std::istringstream fields(blank == std::string::npos ? std::string() : line.substr(blank));
        int size = -1;
        // Diploid genes come in pairs per individual, so an odd size cannot be split into
        // individuals.
        if (!(fields >> size) || size < 0 || (layout.diploid && size % 2 != 0)) {
            coalescent_input::refuse(kSampleFileRole, layout.sampleFile, i + 2,
                                     std::string("a sample line needs a name and a size in genes "
                                                 "(0 or more") +
                                         (layout.diploid ? ", even with GenotypicData=1" : "") +
                                         ") (\"" + line + "\")");
        }
        // This test runs before first += size, so the total never passes INT32_MAX; first is never
        // negative, so INT32_MAX - first cannot overflow.
        if (size > INT32_MAX - first) {
            coalescent_input::refuse(kSampleFileRole, layout.sampleFile, i + 2,
                                     "the samples hold more than " + std::to_string(INT32_MAX) +
                                         " genes in all (\"" + line + "\")");
        }
        const int earlier = layout.sampleIndex(name);
        if (earlier >= 0) {
            coalescent_input::refuse(kSampleFileRole, layout.sampleFile, i + 2,
                                     "the sample name '" + name + "' is also that of line " +
                                         std::to_string(earlier + 2) +
                                         ": observed data name their samples, so each sample "
                                         "needs a name of its own");
        }
        int layer = 0;
        float latitude = 0.0f;
        float longitude = 0.0f;
        const double unknown = std::numeric_limits<double>::quiet_NaN();
        // The layer is read only to reach the coordinates, which are read as float to match single
        // precision. If any of the three is absent or unreadable, both coordinates become NaN.
        if (fields >> layer >> latitude >> longitude) {
            layout.samplePositions.push_back(
                GeoPosition{static_cast<double>(latitude), static_cast<double>(longitude)});
        } else {
            layout.samplePositions.push_back(GeoPosition{unknown, unknown});
        }
        layout.sampleNames.push_back(name);
        layout.sampleSizes.push_back(size);
        layout.sampleFirstGene.push_back(first);
        first += size;
    }
}

void readChromosomes(World& world, ObservedLayout& layout) {
    // A count below 1 is refused before any deme setup runs.
    const int count = world.GetNumIndepLoci();
    if (count < 1) {
        coalescent_input::refuse(kParFileRole, layout.geneticFile, 1,
                                 "the first line must give the number of chromosomes, 1 or more");
    }
    world.Settings["NumIndeLoci"] = my_string(std::to_string(count).c_str());
    TDemeCollection& demes = world.demes;
    demes.owner = &world;
    demes.set_num_linkage_blocks_perchrom();
    demes.set_tot_recomb_perchrom();
    demes.initializeNumLinkedLociPerBlock(count);
    std::vector<StatisticsType> present;
    for (int c = 0; c < count; ++c) {
        // Resetting to -1 shows whether readRecombParams reached chromosome c; if the value is not
        // c afterwards, the chromosome is refused.
        demes.currentChromosome = -1;
        demes.readRecombParams(c);
        if (demes.currentChromosome != c) {
            coalescent_input::refuse(kParFileRole, layout.geneticFile, 0,
                                     "chromosome " + std::to_string(c + 1) + " of " +
                                         std::to_string(count) + " cannot be read");
        }
        std::vector<int> types;
        // Bounded by both numLoci and the length of locusDataType, so only loci with a recorded
        // type are kept.
        for (int l = 0; l < demes.numLoci && l < demes.locusDataType.count(); ++l) {
            types.push_back(demes.locusDataType[l]);
            StatisticsType type;
            // Codes with no statistics type stay in the chromosome's list but never enter present;
            // present holds each type once.
            if (statisticsTypeOf(demes.locusDataType[l], type) &&
                std::find(present.begin(), present.end(), type) == present.end())
                present.push_back(type);
        }
        // Every code is kept, including non-statistics loci, so a locus index here matches its
        // place in the file.
        layout.chromosomes.push_back(std::move(types));
    }
    // Runs once, after every chromosome has been read.
    demes.Initialize_Recomb_Genetic_Param();
    // present is in discovery order; tableOrder rearranges it into the table's column order.
    layout.types = tableOrder(present);
}

}  // namespace

int ObservedLayout::numGenes() const {
    // The last sample's first gene plus its size, which is 0 with no samples: first genes 0 and 4
    // with sizes 4 and 6 give 10.
    return sampleSizes.empty() ? 0 : sampleFirstGene.back() + sampleSizes.back();
}

int ObservedLayout::sampleIndex(const std::string& name) const {
    // Linear scan that returns the first match; readSamples refuses duplicate names, so a match is
    // unique.
    for (size_t s = 0; s < sampleNames.size(); ++s) {
        if (sampleNames[s] == name) return static_cast<int>(s);
    }
    return -1;
}

bool ObservedLayout::hasType(StatisticsType type) const {
    return std::find(types.begin(), types.end(), type) != types.end();
}

int ObservedLayout::lociOfType(StatisticsType type) const {
    int loci = 0;
    for (size_t c = 0; c < chromosomes.size(); ++c) loci += lociOfType(type, static_cast<int>(c));
    return loci;
}

int ObservedLayout::lociOfType(StatisticsType type, int chromosome) const {
    int loci = 0;
    // chromosome must be a valid index into chromosomes; codes without a statistics type are never
    // counted.
    for (int code : chromosomes[static_cast<size_t>(chromosome)]) {
        StatisticsType of;
        if (statisticsTypeOf(code, of) && of == type) ++loci;
    }
    return loci;
}

ObservedLayout readObservedLayout(World& world) {
    ObservedLayout layout;
    TSettings& settings = world.Settings;
    layout.sampleFile = settings.getParameter("SampleFile", true).c_str();
    layout.geneticFile = settings.getParameter("GeneticFile", true).c_str();
    // Set before readSamples, which needs it to check even sizes.
    layout.diploid = settings.getIntParameter("GenotypicData", true) != 0;
    readSamples(layout);
    readChromosomes(world, layout);
    // The readers hold a chromosome's loci x genes (4 bytes each for
    // microsatellites): beyond the address space no allocation could hold them.
    uint64_t loci = 0;
    for (const std::vector<int>& chromosome : layout.chromosomes) loci += chromosome.size();
    // Counted in 64 bits over all chromosomes, at 4 bytes per cell, which is the size of the
    // microsatellite buffers.
    const uint64_t bytes = loci * static_cast<uint64_t>(layout.numGenes()) * sizeof(int32_t);
    // Dividing the product back out detects a wrapped 64-bit multiplication; the numGenes() > 0
    // guard avoids dividing by zero, and a layout with no genes skips the check.
    if (layout.numGenes() > 0 &&
        (bytes / static_cast<uint64_t>(layout.numGenes()) / sizeof(int32_t) != loci ||
         bytes > std::numeric_limits<size_t>::max() / 2)) {
        throw TOutOfMemory(
            my_string(("the " + std::to_string(layout.numGenes()) + " genes of the sample file '" +
                       layout.sampleFile + "' at the " + std::to_string(loci) +
                       " loci of the genetic parameter file '" + layout.geneticFile +
                       "' do not fit in this machine's address space")
                          .c_str()));
    }
    // At least one locus must be DNA, SNP, RFLP or MICROSAT, or there is nothing to compute.
    if (layout.types.empty()) {
        coalescent_input::refuse(kParFileRole, layout.geneticFile, 0,
                                 "no locus of a data type with statistics (DNA, SNP, RFLP, "
                                 "MICROSAT)");
    }
    return layout;
}

// Reads only the samples, without the genetic parameter file; diploid must already be set.
void readLayoutSamples(ObservedLayout& layout) {
    readSamples(layout);
}

bool statisticsTypeOfLocus(int code, StatisticsType& type) {
    return statisticsTypeOf(code, type);
}

const char* dataTypeName(StatisticsType type) {
    switch (type) {
        case StatisticsType::Dna:
            return "DNA";
        case StatisticsType::Snp:
            return "SNP";
        case StatisticsType::Rflp:
            return "RFLP";
        case StatisticsType::Microsatellite:
            return "MICROSAT";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}
