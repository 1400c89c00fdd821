/*
 * Parses a Genepop file into the microsatellite part of ObservedData in one pass.
 * GenepopReader::read counts the locus names up to the first Pop line and checks that count
 * against the layout. It then gives each individual's line a sample and its gene slots through
 * SampleFilling, and readGenotypes writes the allele codes into a loci-by-genes buffer. The
 * microsatellite type is claimed and each locus row is handed to the data only after every line is
 * read and the sample sizes check out, so a refused file adds nothing.
 */
#include "observeddata/genepop_reader.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "coalescent/input_report.h"
#include "observeddata/observed_data.h"

namespace {

constexpr char kRole[] = "Genepop file";

// Only spaces and tabs count as blanks here; a line of nothing but blanks gives an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The comparison ignores letter case, but "Pop" must stand alone on the line apart from blanks, so
// "Pop 1" or "Population" is not a Pop line.
bool isPopLine(const std::string& line) {
    const std::string text = trimmed(line);
    return text.size() == 3 && (text[0] == 'P' || text[0] == 'p') &&
           (text[1] == 'O' || text[1] == 'o') && (text[2] == 'P' || text[2] == 'p');
}

class GenepopReader {
  public:
    GenepopReader(const std::string& file, const PopulationMap& populations, ObservedData& data)
        : file_(file), populations_(populations), data_(data), layout_(data.layout()) {}

    void read() {
        std::ifstream in(file_);
        if (!in.is_open()) refuse(0, "the file cannot be opened");
        std::string line;
        // The first line is the title and is discarded; lineNumber_ counts every line read, the
        // title included, for the error messages.
        if (!coalescent_input::readTextLine(in, line)) refuse(0, "the file is empty");
        lineNumber_ = 1;
        // Locus names up to the first Pop line.
        int loci = 0;
        bool popSeen = false;
        while (coalescent_input::readTextLine(in, line)) {
            ++lineNumber_;
            if (isPopLine(line)) {
                popSeen = true;
                break;
            }
            std::istringstream names(line);
            // Each comma-separated piece counts as one locus and empty pieces are ignored, so
            // "Loc1, Loc2," counts 2.
            for (std::string name; std::getline(names, name, ',');) {
                if (!trimmed(name).empty()) ++loci;
            }
        }
        if (!popSeen)
            refuse(lineNumber_,
                   "no \"Pop\" line: a Genepop file gives its loci, then \"Pop\" before each "
                   "population");
        // Loci are matched by order to the microsatellite loci of the genetic parameter file, so
        // the counts must be equal.
        const int expected = layout_.lociOfType(StatisticsType::Microsatellite);
        if (loci != expected) {
            refuse(lineNumber_, "the file names " + std::to_string(loci) +
                                    " loci; the genetic parameter file '" + layout_.geneticFile +
                                    "' has " + std::to_string(expected) + " microsatellite loci");
        }
        const size_t n = static_cast<size_t>(layout_.numGenes());
        // The buffer is locus-major: locus l holds genes l*n to (l+1)*n-1. For example, with n =
        // 40, locus 2 gene 5 is entry 85. Every entry starts as missing, so a "0" genotype or a
        // zero allele simply leaves it so.
        repeats_.assign(static_cast<size_t>(loci) * n, kMissingRepeats);
        SampleFilling filling(layout_, file_, kRole);
        // The first Pop line was used up by the loop above, so population is 0 for the first
        // population and grows with each later Pop line.
        int population = 0;
        while (coalescent_input::readTextLine(in, line)) {
            ++lineNumber_;
            if (isPopLine(line)) {
                ++population;
                continue;
            }
            if (trimmed(line).empty()) continue;
            const size_t comma = line.find(',');
            if (comma == std::string::npos)
                refuse(lineNumber_, "an individual's line needs a comma after its name");
            const std::string name = trimmed(line.substr(0, comma));
            int sample = population;
            // A population map overrides the Pop grouping entirely: an individual's sample comes
            // from its name alone.
            if (!populations_.empty()) {
                sample = populations_.sampleOf(name);
                if (sample < 0) {
                    refuse(lineNumber_, "the individual '" + name +
                                            "' is not in the population map '" +
                                            populations_.file() + "'");
                }
            } else if (population >= static_cast<int>(layout_.sampleNames.size())) {
                refuse(
                    lineNumber_,
                    "population " + std::to_string(population + 1) +
                        " has no sample in the sample file '" + layout_.sampleFile +
                        "', which gives " + std::to_string(layout_.sampleNames.size()) +
                        " samples (the populations are its samples, in order; or give --popmap)");
            }
            // This is the absolute index of the individual's first gene; it is negative once the
            // sample already holds as many genes as the sample file allows.
            const int first = filling.addIndividual(sample);
            if (first < 0) {
                refuse(lineNumber_, "sample '" + layout_.sampleNames[static_cast<size_t>(sample)] +
                                        "' has more individuals than the sample file '" +
                                        layout_.sampleFile + "' gives it (individual '" + name +
                                        "')");
            }
            readGenotypes(line.substr(comma + 1), loci, first);
        }
        // A sample with too few individuals can only be detected here, after the whole file has
        // been read.
        filling.checkSizes();
        // claim throws if another file has already given microsatellite data, before any locus is
        // added.
        data_.claim(StatisticsType::Microsatellite, file_);
        for (int l = 0; l < loci; ++l)
            data_.addMicrosatelliteLocus(repeats_.data() + static_cast<size_t>(l) * n);
    }

  private:
    [[noreturn]] void refuse(int line, const std::string& problem) const {
        coalescent_input::refuse(kRole, file_, line, problem);
    }

    // Genotypes are separated by whitespace. A diploid "000112" has width 3 and gives a missing
    // allele and 112 for gene firstGene+1, while "0112" has width 2 and gives 1 and 12.
    void readGenotypes(const std::string& text, int loci, int firstGene) {
        std::istringstream tokens(text);
        const int ploidy = layout_.ploidy();
        const size_t n = static_cast<size_t>(layout_.numGenes());
        int l = 0;
        for (std::string token; tokens >> token; ++l) {
            if (l >= loci)
                refuse(lineNumber_, "more genotypes than the " + std::to_string(loci) + " loci");
            for (char c : token) {
                if (c < '0' || c > '9')
                    refuse(lineNumber_, "locus " + std::to_string(l + 1) + ": \"" + token +
                                            "\" is not a genotype of digits");
            }
            // Only the single-digit "0" is skipped here; other all-zero tokens such as "0000" pass
            // the width check, and each zero allele is skipped below.
            if (token == "0") continue;  // missing
            const int width = static_cast<int>(token.size()) / ploidy;
            // width_ is kept across individuals, so the first non-missing genotype fixes the width
            // for the whole file. For example, once "105112" has been read, a "1012" anywhere
            // later is refused.
            if (static_cast<int>(token.size()) % ploidy != 0 || (width != 2 && width != 3) ||
                (width_ != 0 && width != width_)) {
                refuse(lineNumber_,
                       "locus " + std::to_string(l + 1) + ": \"" + token + "\" is not " +
                           (ploidy == 2 ? "two alleles" : "one allele") + " of " +
                           (width_ != 0 ? std::to_string(width_) : std::string("2 or 3")) +
                           " digits");
            }
            width_ = width;
            for (int a = 0; a < ploidy; ++a) {
                // Each piece is one to three digits once the checks above have passed, so stoi
                // always gets a valid number here.
                const int32_t allele = static_cast<int32_t>(std::stoi(
                    token.substr(static_cast<size_t>(a * width), static_cast<size_t>(width))));
                if (allele == 0) continue;
                repeats_[static_cast<size_t>(l) * n + static_cast<size_t>(firstGene + a)] = allele;
            }
        }
        // Too few genotypes are refused as well, so every individual gives exactly one genotype
        // per locus.
        if (l != loci) {
            refuse(lineNumber_, "the individual has " + std::to_string(l) +
                                    " genotypes; the file names " + std::to_string(loci) + " loci");
        }
    }

    std::string file_;
    const PopulationMap& populations_;
    ObservedData& data_;
    const ObservedLayout& layout_;
    int lineNumber_ = 0;
    int width_ = 0;                 // digits per allele, once known
    std::vector<int32_t> repeats_;  // loci x genes
};

}  // namespace

void readGenepopFile(const std::string& file, const PopulationMap& populations,
                     ObservedData& data) {
    GenepopReader(file, populations, data).read();
}
