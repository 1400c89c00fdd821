/*
 * Reads a project file into ObservedData. Key=value lines give GenotypicData, SampleName and
 * SampleSize, and a SampleData block holds one line per gene, with tab fields for name, count and
 * one field per chromosome. QdxReader first fills per-chromosome loci-by-genes buffers, which
 * start out missing, and places each individual's genes through SampleFilling. Only after the
 * whole file has been read and the sample sizes checked does deliver claim every type of the
 * layout and hand each locus to ObservedData. A refusal at any earlier point therefore throws
 * before data is touched.
 */
#include "observeddata/qdx_reader.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "coalescent/input_report.h"
#include "genetree/mut_type.h"
#include "observeddata/observed_data.h"

namespace {

constexpr char kRole[] = "project file";
// The simulations write a microsatellite's repeat number plus this.
constexpr int32_t kRepeatOffset = 500;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The value after "Key=" of a line, without quotes; empty when the line has another key.
bool keyValue(const std::string& line, const std::string& key, std::string& value) {
    const std::string text = trimmed(line);
    // The prefix includes "=", so SampleSizeX=... does not match SampleSize; quotes are stripped
    // only when they enclose the whole value.
    if (text.compare(0, key.size() + 1, key + "=") != 0) return false;
    value = trimmed(text.substr(key.size() + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return true;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        // Always yields at least one field, and consecutive tabs give empty fields: "a\t\tb" gives
        // "a", "", "b".
        const size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

class QdxReader {
  public:
    QdxReader(const std::string& file, ObservedData& data)
        : file_(file), data_(data), layout_(data.layout()), filling_(layout_, file, kRole) {
        const size_t chromosomes = layout_.chromosomes.size();
        const size_t n = static_cast<size_t>(layout_.numGenes());
        states_.resize(chromosomes);
        repeats_.resize(chromosomes);
        for (size_t c = 0; c < chromosomes; ++c) {
            const size_t loci = layout_.chromosomes[c].size();
            // Every cell starts missing, so a microsatellite '?' only has to skip its cell.
            states_[c].assign(loci * n, kMissingState);
            repeats_[c].assign(loci * n, kMissingRepeats);
        }
    }

    void read() {
        std::ifstream in(file_);
        if (!in.is_open()) coalescent_input::refuse(kRole, file_, 0, "the file cannot be opened");
        std::string line;
        std::string value;
        int sample = -1;
        // -1 until a SampleSize line follows the current SampleName; while it is -1 the block size
        // is not checked.
        int declaredSize = -1;
        int sampleLine = 0;
        bool inData = false;
        bool profileSeen = false;
        int genesOfSample = 0;
        int geneOfIndividual = 0;
        int firstGene = -1;
        while (coalescent_input::readTextLine(in, line)) {
            ++lineNumber_;
            if (inData) {
                // The closing brace ends the block. The block must hold whole individuals, and
                // when SampleSize was given it counts individuals: SampleSize=5 with diploid data
                // needs 10 gene lines.
                if (trimmed(line) == "}") {
                    inData = false;
                    if (geneOfIndividual != 0)
                        refuse(lineNumber_, "the last individual of the sample has one gene");
                    if (declaredSize >= 0 && genesOfSample != declaredSize * layout_.ploidy()) {
                        refuse(sampleLine, "SampleSize=" + std::to_string(declaredSize) +
                                               " but the block holds " +
                                               std::to_string(genesOfSample) + " gene lines");
                    }
                    continue;
                }
                if (trimmed(line).empty()) continue;
                // A new individual starts only on its first gene line; for diploid data the second
                // line goes to firstGene + 1.
                if (geneOfIndividual == 0) {
                    firstGene = filling_.addIndividual(sample);
                    if (firstGene < 0) {
                        refuse(
                            lineNumber_,
                            "sample '" + layout_.sampleNames[static_cast<size_t>(sample)] +
                                "' has more genes than the " +
                                std::to_string(layout_.sampleSizes[static_cast<size_t>(sample)]) +
                                " the sample file '" + layout_.sampleFile + "' gives it");
                    }
                }
                readGene(line, firstGene + geneOfIndividual);
                // Alternates 0, 1 for diploid data and stays 0 for haploid data.
                geneOfIndividual = (geneOfIndividual + 1) % layout_.ploidy();
                ++genesOfSample;
                continue;
            }
            if (keyValue(line, "GenotypicData", value)) {
                profileSeen = true;
                // Any value other than "0" counts as diploid, and it must agree with the settings.
                if ((value != "0") != layout_.diploid) {
                    refuse(lineNumber_, "GenotypicData=" + value +
                                            " but the settings give GenotypicData=" +
                                            (layout_.diploid ? "1" : "0"));
                }
            } else if (keyValue(line, "SampleName", value)) {
                sample = layout_.sampleIndex(value);
                sampleLine = lineNumber_;
                // Reset so that a SampleSize from the previous sample does not apply to this one.
                declaredSize = -1;
                if (sample < 0) {
                    refuse(lineNumber_, "the sample '" + value + "' is not in the sample file '" +
                                            layout_.sampleFile + "'");
                }
                // seen_ grows to the full number of samples on first use; each entry holds the
                // line of the sample's SampleName, and 0 means unseen, since line numbers start at
                // 1.
                if (seen_.size() <= static_cast<size_t>(sample))
                    seen_.resize(layout_.sampleNames.size(), 0);
                if (seen_[static_cast<size_t>(sample)] != 0) {
                    refuse(lineNumber_, "the sample '" + value + "' is given twice (lines " +
                                            std::to_string(seen_[static_cast<size_t>(sample)]) +
                                            " and " + std::to_string(lineNumber_) + ")");
                }
                seen_[static_cast<size_t>(sample)] = lineNumber_;
            } else if (keyValue(line, "SampleSize", value)) {
                std::istringstream number(value);
                if (!(number >> declaredSize) || declaredSize < 0)
                    refuse(lineNumber_, "SampleSize=" + value + " is not a count");
            } else if (keyValue(line, "SampleData", value)) {
                // The value after SampleData= is ignored; the gene lines start on the next line.
                if (sample < 0) refuse(lineNumber_, "SampleData comes before any SampleName");
                inData = true;
                genesOfSample = 0;
                geneOfIndividual = 0;
            }
        }
        if (inData)
            refuse(lineNumber_, "the file ends within the data of a sample (no closing '}')");
        if (!profileSeen) refuse(0, "no GenotypicData line: not a project file");
        // Refuses a sample that got fewer genes than the sample file gives it, before anything is
        // delivered.
        filling_.checkSizes();
        deliver();
    }

  private:
    [[noreturn]] void refuse(int line, const std::string& problem) const {
        coalescent_input::refuse(kRole, file_, line, problem);
    }

    void readGene(const std::string& line, int gene) {
        const std::vector<std::string> fields = splitTabs(line);
        const size_t chromosomes = layout_.chromosomes.size();
        // An individual's first gene starts with its name and count, its second with two tabs.
        if (fields.size() < 2 + chromosomes) {
            refuse(lineNumber_,
                   "a gene line needs a name field, a count field and one field per "
                   "chromosome (" +
                       std::to_string(chromosomes) + "); it has " +
                       std::to_string(fields.size() < 2 ? 0 : fields.size() - 2) +
                       " after the name and count");
        }
        // Tabs past the chromosome fields are allowed only when every extra field is blank.
        for (size_t f = 2 + chromosomes; f < fields.size(); ++f) {
            if (!trimmed(fields[f]).empty()) {
                refuse(lineNumber_, "more fields than the " + std::to_string(chromosomes) +
                                        " chromosomes of the genetic parameter file '" +
                                        layout_.geneticFile + "'");
            }
        }
        for (size_t c = 0; c < chromosomes; ++c) readChromosome(fields[2 + c], c, gene);
    }

    void readChromosome(const std::string& text, size_t c, int gene) {
        const std::vector<int>& types = layout_.chromosomes[c];
        const size_t n = static_cast<size_t>(layout_.numGenes());
        size_t at = 0;
        // Loci may be separated by spaces. Every locus except a microsatellite is one character.
        for (size_t l = 0; l < types.size(); ++l) {
            while (at < text.size() && text[at] == ' ') ++at;
            if (at >= text.size()) {
                refuse(lineNumber_, "chromosome " + std::to_string(c + 1) + " ends after " +
                                        std::to_string(l) + " of its " +
                                        std::to_string(types.size()) + " loci");
            }
            const size_t cell = l * n + static_cast<size_t>(gene);
            const char symbol = text[at];
            if (types[l] == MICROSAT) {
                if (symbol == '?') {
                    ++at;
                    continue;
                }
                // A leading minus belongs to the number; the digits then start after it.
                size_t end = at + (symbol == '-' ? 1 : 0);
                const size_t digits = end;
                while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
                // Refuses a number with no digit or more than nine digits. Nine digits fit in
                // int32_t, so the subtraction of the offset cannot overflow.
                if (end == digits || end - digits > 9)
                    badLocus(c, l, text.substr(at, end + 1 - at), "a repeat number");
                repeats_[c][cell] =
                    static_cast<int32_t>(std::stol(text.substr(at, end - at))) - kRepeatOffset;
                at = end;
                continue;
            }
            // Non-microsatellite loci take exactly one character.
            ++at;
            int8_t state = -2;
            // nucleotideState covers '?' and N itself and returns -2 for anything else, which the
            // test below refuses.
            if (types[l] == DNA) {
                state = nucleotideState(symbol);
            } else if (symbol == '?') {
                state = kMissingState;
            } else if (types[l] == SNP && symbol >= '0' && symbol <= '2') {
                state = symbol == '1' ? 1 : 0;  // 0 and 2 are both the ancestral allele
            } else if (types[l] != SNP && symbol >= '0' && symbol <= '3') {
                state = static_cast<int8_t>(symbol - '0');
            }
            if (state == -2) {
                badLocus(c, l, std::string(1, symbol),
                         types[l] == DNA   ? "A, G, C, T, N or ?"
                         : types[l] == SNP ? "0, 1, 2 or ?"
                                           : "a digit 0 to 3 or ?");
            }
            states_[c][cell] = state;
        }
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size()) {
            refuse(lineNumber_, "chromosome " + std::to_string(c + 1) + " has more than the " +
                                    std::to_string(types.size()) +
                                    " loci the genetic parameter file '" + layout_.geneticFile +
                                    "' gives it (\"" + text.substr(at, 20) + "\" follows)");
        }
    }

    [[noreturn]] void badLocus(size_t c, size_t l, const std::string& found,
                               const std::string& expected) const {
        refuse(lineNumber_, "chromosome " + std::to_string(c + 1) + ", locus " +
                                std::to_string(l + 1) + ": \"" + found + "\" where " + expected +
                                " was expected");
    }

    void deliver() {
        const size_t n = static_cast<size_t>(layout_.numGenes());
        // Every type of the layout is claimed, so this file must give all of them, and claim
        // refuses any type another file has already given.
        for (StatisticsType type : layout_.types) data_.claim(type, file_);
        for (size_t c = 0; c < layout_.chromosomes.size(); ++c) {
            const std::vector<int>& types = layout_.chromosomes[c];
            for (size_t l = 0; l < types.size(); ++l) {
                StatisticsType type;
                // Loci without a statistics type are skipped. Microsatellites go in file order
                // without a chromosome, and sites carry their chromosome and locus index.
                if (!statisticsTypeOfLocus(types[l], type)) continue;
                if (type == StatisticsType::Microsatellite) {
                    // Row l of the loci-by-genes buffer: the n genes of locus l are contiguous.
                    data_.addMicrosatelliteLocus(repeats_[c].data() + l * n);
                } else {
                    data_.addSite(type, static_cast<int>(c), states_[c].data() + l * n,
                                  static_cast<int>(l));
                }
            }
        }
    }

    std::string file_;
    ObservedData& data_;
    const ObservedLayout& layout_;
    SampleFilling filling_;
    int lineNumber_ = 0;
    std::vector<int> seen_;
    std::vector<std::vector<int8_t>> states_;    // per chromosome: loci x genes
    std::vector<std::vector<int32_t>> repeats_;  // per chromosome: loci x genes
};

}  // namespace

void readQdxFile(const std::string& file, ObservedData& data) {
    // A temporary reader: the whole file is read and delivered within this one call.
    QdxReader(file, data).read();
}
