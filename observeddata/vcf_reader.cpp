/*
 * Reads a VCF file in two passes. read() goes through the file line by line. It keeps the ##contig
 * names and maps each sample column of the header to the first gene of a sample, using the
 * population map or a "<sample>_<k>" column name. For each record it stores the alleles and one
 * allele index per gene in a single flat vector. Only after the whole file is read does deliver()
 * place contigs on chromosomes, choose each site's data type, check site counts against the loci,
 * turn allele indices into states and pass each site to ObservedData. Every problem ends the read
 * through refuse, which never returns.
 */
#include "observeddata/vcf_reader.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "coalescent/input_report.h"
#include "genetree/mut_type.h"
#include "observeddata/observed_data.h"

namespace {

constexpr char kRole[] = "VCF file";
constexpr int kFixedColumns = 9;  // CHROM POS ID REF ALT QUAL FILTER INFO FORMAT
// Caps the alleles of a record. calls_ holds allele indices as int8_t, and with at most 64 alleles
// every index (0 to 63) fits that type.
constexpr int kMaxAlleles = 64;

// Unknown means INFO has no DT=DNA or DT=SNP entry; typeOf then takes the type from the
// chromosome's loci.
enum class SiteType { Unknown, Dna, Snp };

struct Record {
    int contig;
    int64_t position;
    int line;
    SiteType declared;
    std::vector<std::string> alleles;  // REF, then ALT
    // Index into calls_ where this record's numGenes() entries begin; entry record.calls + g is
    // gene g's allele index.
    size_t calls;                      // offset of the allele indices (one per gene)
};

// Splits at tabs into views (pointer and length) of a line that outlives them.
struct Field {
    const char* text;
    size_t size;
    std::string str() const { return std::string(text, size); }
    bool is(const char* word) const {
        return size == std::strlen(word) && std::memcmp(text, word, size) == 0;
    }
};

// Always gives at least one field: n separators give n + 1 fields, an empty line gives one empty
// field, and two adjacent separators give an empty field between them. The views point into line,
// so line must stay alive and unchanged while they are used.
void splitFields(const std::string& line, char separator, std::vector<Field>& fields) {
    fields.clear();
    const char* start = line.data();
    const char* end = start + line.size();
    for (const char* at = start;; ++at) {
        if (at == end || *at == separator) {
            fields.push_back({start, static_cast<size_t>(at - start)});
            if (at == end) break;
            start = at + 1;
        }
    }
}

// Accepts 1 to 15 ASCII digits with no sign. Fifteen digits stay below 10^15, so value cannot
// overflow int64_t. Leading zeros pass: "007" gives 7.
bool wholeNumber(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 15) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

class VcfReader {
  public:
    VcfReader(const std::string& file, const PopulationMap& populations, ObservedData& data)
        : file_(file), populations_(populations), data_(data), layout_(data.layout()) {}

    // A line starting "##" is skipped wherever it appears, even after the header; only ##contig
    // lines leave a trace. Any other line before the header must be the #CHROM line.
    void read() {
        std::ifstream in(file_);
        if (!in.is_open()) refuse(0, "the file cannot be opened");
        std::string line;
        bool header = false;
        std::vector<Field> fields;
        while (coalescent_input::readTextLine(in, line)) {
            ++lineNumber_;
            // compare on a line shorter than 16 characters compares the whole line and fails, so a
            // short or empty first line is refused.
            if (lineNumber_ == 1 && line.compare(0, 16, "##fileformat=VCF") != 0)
                refuse(1, "the first line must be \"##fileformat=VCFv4.x\"");
            if (line.compare(0, 2, "##") == 0) {
                if (line.compare(0, 13, "##contig=<ID=") == 0) {
                    // The ID runs to the first ',' or '>' after "ID=", or to the end of the line.
                    // For example "##contig=<ID=2,length=100>" registers "2". Registering contigs
                    // here puts them ahead of CHROM names in the order of first appearance.
                    const size_t end = line.find_first_of(",>", 13);
                    contigIndex(
                        line.substr(13, end == std::string::npos ? std::string::npos : end - 13));
                }
                continue;
            }
            if (!header) {
                if (line.compare(0, 6, "#CHROM") != 0)
                    refuse(lineNumber_, "the header line \"#CHROM POS ...\" is missing");
                splitFields(line, '\t', fields);
                readColumns(fields);
                header = true;
                continue;
            }
            // Empty lines are skipped only after the header; before it, an empty line fails the
            // #CHROM check.
            if (line.empty()) continue;
            splitFields(line, '\t', fields);
            readRecord(fields);
        }
        // A file of meta lines only is refused here. A header with no records still reaches
        // deliver() with nothing to add.
        if (!header) refuse(lineNumber_, "the header line \"#CHROM POS ...\" is missing");
        deliver();
    }

  private:
    // Marked noreturn; every check in this class relies on control never coming back after a
    // refusal.
    [[noreturn]] void refuse(int line, const std::string& problem) const {
        coalescent_input::refuse(kRole, file_, line, problem);
    }

    // Gives contigs the indices 0, 1, 2, ... in order of first appearance; contigNames_[index]
    // maps back to the name.
    int contigIndex(const std::string& name) {
        const auto found = contigs_.find(name);
        if (found != contigs_.end()) return found->second;
        const int index = static_cast<int>(contigNames_.size());
        contigs_[name] = index;
        contigNames_.push_back(name);
        return index;
    }

    // Column c (from 9) is assigned to a sample, and SampleFilling returns the first gene index of
    // that individual, stored as columnGene_[c - 9]. Without any sample column, no record could
    // carry calls, so the header is refused.
    void readColumns(const std::vector<Field>& fields) {
        if (fields.size() <= static_cast<size_t>(kFixedColumns))
            refuse(lineNumber_,
                   "the header line has no sample column (FORMAT and one column per individual are "
                   "needed)");
        SampleFilling filling(layout_, file_, kRole);
        for (size_t c = kFixedColumns; c < fields.size(); ++c) {
            const std::string name = fields[c].str();
            int sample = -1;
            if (!populations_.empty()) {
                sample = populations_.sampleOf(name);
                if (sample < 0) {
                    refuse(lineNumber_,
                           "the individual '" + name + "' (column " + std::to_string(c + 1) +
                               ") is not in the population map '" + populations_.file() + "'");
                }
            } else {
                // The name is cut at its last underscore, so "pop_a_3" looks up sample "pop_a";
                // the text after the underscore is not checked. A name with no underscore leaves
                // sample at -1 and is refused.
                const size_t cut = name.rfind('_');
                if (cut != std::string::npos) sample = layout_.sampleIndex(name.substr(0, cut));
                if (sample < 0) {
                    refuse(lineNumber_, "the column '" + name +
                                            "' names no sample of the sample file '" +
                                            layout_.sampleFile +
                                            "' as <sample>_<k>: give a population map (--popmap) "
                                            "that names each individual's sample");
                }
            }
            const int first = filling.addIndividual(sample);
            if (first < 0) {
                refuse(lineNumber_, "sample '" + layout_.sampleNames[static_cast<size_t>(sample)] +
                                        "' has more individuals than the sample file '" +
                                        layout_.sampleFile + "' gives it (column '" + name + "')");
            }
            columnGene_.push_back(first);
        }
        // Called once, after every column has been added to the filling.
        filling.checkSizes();
    }

    void readRecord(const std::vector<Field>& fields) {
        // Every record must have exactly the 9 fixed columns plus one per header sample column.
        if (fields.size() != kFixedColumns + columnGene_.size()) {
            refuse(lineNumber_, "the record has " + std::to_string(fields.size()) +
                                    " columns; the header gives " +
                                    std::to_string(kFixedColumns + columnGene_.size()));
        }
        Record record;
        record.contig = contigIndex(fields[0].str());
        record.line = lineNumber_;
        if (!wholeNumber(fields[1].str(), record.position) || record.position < 1)
            refuse(lineNumber_, "POS \"" + fields[1].str() + "\" is not a position (1 or more)");
        // operator[] creates a contig's entry as 0 on its first record, so any POS of 1 or more
        // passes. Positions must rise strictly: 5 followed by 5 is refused as well as 5 followed
        // by 4.
        int64_t& last = lastPosition_[record.contig];
        if (record.position <= last) {
            refuse(lineNumber_, "position " + std::to_string(record.position) + " of CHROM '" +
                                    fields[0].str() + "' does not come after position " +
                                    std::to_string(last) +
                                    ": the records of a chromosome must be sorted, one per site");
        }
        last = record.position;
        record.declared = SiteType::Unknown;
        const std::string info = fields[7].str();
        // INFO is split at ';' and each entry is compared whole. If both DT entries appear, the
        // later one wins; "." matches neither.
        for (size_t at = 0; at < info.size();) {
            size_t end = info.find(';', at);
            if (end == std::string::npos) end = info.size();
            const std::string entry = info.substr(at, end - at);
            if (entry == "DT=DNA") record.declared = SiteType::Dna;
            if (entry == "DT=SNP") record.declared = SiteType::Snp;
            at = end + 1;
        }
        record.alleles.push_back(fields[3].str());
        // An ALT of "." leaves REF as the only allele, so any GT index above 0 is then refused as
        // out of range.
        if (!fields[4].is(".")) {
            std::vector<Field> alternatives;
            const std::string alt = fields[4].str();  // the fields point into it
            splitFields(alt, ',', alternatives);
            for (const Field& alternative : alternatives)
                record.alleles.push_back(alternative.str());
        }
        if (record.alleles.size() > static_cast<size_t>(kMaxAlleles))
            refuse(lineNumber_, "more than " + std::to_string(kMaxAlleles) + " alleles");
        // The GT field's place in FORMAT.
        std::vector<Field> format;
        const std::string formatText = fields[8].str();  // the fields point into it
        splitFields(formatText, ':', format);
        // format.size() serves as the "not found" value; if GT appears twice, the last one is
        // used.
        size_t gtField = format.size();
        for (size_t f = 0; f < format.size(); ++f) {
            if (format[f].is("GT")) gtField = f;
        }
        if (gtField == format.size())
            refuse(lineNumber_, "FORMAT \"" + fields[8].str() + "\" has no GT");

        record.calls = calls_.size();
        // Every gene of the layout starts at -1, so genes that no column fills stay missing for
        // this record.
        calls_.resize(calls_.size() + static_cast<size_t>(layout_.numGenes()), -1);
        const int ploidy = layout_.ploidy();
        const int alleles = static_cast<int>(record.alleles.size());
        for (size_t c = 0; c < columnGene_.size(); ++c) {
            const Field& call = fields[kFixedColumns + c];
            // The GT subfield.
            const char* at = call.text;
            const char* end = call.text + call.size;
            // Skips gtField colons to reach the GT subfield. A call with fewer subfields leaves at
            // == end, and that empty GT is then refused as not a call.
            for (size_t skip = 0; skip < gtField && at != end; ++at) {
                if (*at == ':') ++skip;
            }
            const char* gtEnd = at;
            while (gtEnd != end && *gtEnd != ':') ++gtEnd;
            int given = 0;
            // A lone '.' marks the whole call missing, whatever the ploidy, and leaves all of the
            // column's genes at -1.
            const bool allMissing = gtEnd - at == 1 && *at == '.';
            // The test is p <= gtEnd so that the last allele, which ends at gtEnd, is read. After
            // it, p = q + 1 passes gtEnd and the loop ends. For "0|1", p first reads "0" and stops
            // at '|', then reads "1", and given ends at 2. A trailing separator, as in "0/",
            // leaves an empty last piece, which is refused.
            for (const char* p = at; p <= gtEnd && !allMissing;) {
                const char* q = p;
                while (q != gtEnd && *q != '/' && *q != '|') ++q;
                int8_t index = -1;
                if (q - p == 1 && *p == '.') {
                    index = -1;
                } else {
                    int value = 0;
                    // At most three digits; value >= alleles then rejects indices past the site's
                    // alleles, so the stored int8_t always fits.
                    bool digits = q > p && q - p <= 3;
                    for (const char* d = p; digits && d != q; ++d) {
                        if (*d < '0' || *d > '9')
                            digits = false;
                        else
                            value = value * 10 + (*d - '0');
                    }
                    if (!digits || value >= alleles) {
                        refuse(lineNumber_, "column '" + std::to_string(c + 1 + kFixedColumns) +
                                                "': GT \"" + std::string(at, gtEnd) +
                                                "\" is not a call of this site's " +
                                                std::to_string(alleles) + " alleles");
                    }
                    index = static_cast<int8_t>(value);
                }
                // Alleles beyond the ploidy are not stored but still counted, so the check after
                // the loop refuses them.
                if (given < ploidy) {
                    calls_[record.calls + static_cast<size_t>(columnGene_[c] + given)] = index;
                }
                ++given;
                p = q + 1;
            }
            // For example "0" in a diploid layout gives given = 1 and is refused. "0/1/1" in a
            // haploid layout gives 3 and is refused.
            if (!allMissing && given != ploidy) {
                refuse(lineNumber_,
                       "GT \"" + std::string(at, gtEnd) + "\" of column " +
                           std::to_string(c + 1 + kFixedColumns) + " has " + std::to_string(given) +
                           (given == 1 ? " allele" : " alleles") +
                           "; GenotypicData=" + (layout_.diploid ? "1 needs 2" : "0 needs 1"));
            }
        }
        records_.push_back(std::move(record));
    }

    // The chromosome (from 0) of each contig.
    std::vector<int> chromosomesOfContigs() const {
        const int chromosomes = static_cast<int>(layout_.chromosomes.size());
        std::vector<int> of(contigNames_.size(), -1);
        bool numbered = true;
        for (size_t k = 0; k < contigNames_.size(); ++k) {
            int64_t number = 0;
            if (!wholeNumber(contigNames_[k], number) || number < 1 || number > chromosomes) {
                numbered = false;
                break;
            }
            of[k] = static_cast<int>(number - 1);
        }
        if (numbered) return of;
        std::vector<int> sequenceChromosomes;
        for (int c = 0; c < chromosomes; ++c) {
            if (layout_.lociOfType(StatisticsType::Dna, c) +
                    layout_.lociOfType(StatisticsType::Snp, c) >
                0)
                sequenceChromosomes.push_back(c);
        }
        if (sequenceChromosomes.size() != contigNames_.size()) {
            refuse(0, "the file names " + std::to_string(contigNames_.size()) +
                          " chromosomes (CHROM and ##contig) but the genetic parameter file '" +
                          layout_.geneticFile + "' has " +
                          std::to_string(sequenceChromosomes.size()) +
                          " with DNA or SNP loci: name them 1 to " + std::to_string(chromosomes) +
                          " as in that file, or give one CHROM per such chromosome, in order");
        }
        for (size_t k = 0; k < contigNames_.size(); ++k) of[k] = sequenceChromosomes[k];
        return of;
    }

    // Checks run in this order. First, the chromosome must have DNA or SNP loci. Next, a declared
    // DT wins if the chromosome has that kind of locus. Next, a chromosome with one sequence type
    // gives that type. Otherwise POS, counted from 1, indexes the chromosome's locus codes. For
    // codes {DNA, DNA, SNP}, POS 3 gives SNP and POS 4 is refused.
    StatisticsType typeOf(const Record& record, int chromosome) const {
        const int dna = layout_.lociOfType(StatisticsType::Dna, chromosome);
        const int snp = layout_.lociOfType(StatisticsType::Snp, chromosome);
        const std::string where = "CHROM '" + contigNames_[static_cast<size_t>(record.contig)] +
                                  "' (chromosome " + std::to_string(chromosome + 1) + ")";
        if (dna + snp == 0) {
            refuse(record.line, where + " has no DNA or SNP locus in the genetic parameter file '" +
                                    layout_.geneticFile + "'");
        }
        if (record.declared != SiteType::Unknown) {
            const bool isDna = record.declared == SiteType::Dna;
            if ((isDna ? dna : snp) == 0) {
                refuse(record.line,
                       std::string("a site of type ") + (isDna ? "DNA" : "SNP") + " on " + where +
                           ", which has no such locus in the genetic parameter file '" +
                           layout_.geneticFile + "'");
            }
            return isDna ? StatisticsType::Dna : StatisticsType::Snp;
        }
        if (snp == 0) return StatisticsType::Dna;
        if (dna == 0) return StatisticsType::Snp;
        const std::vector<int>& types = layout_.chromosomes[static_cast<size_t>(chromosome)];
        if (record.position > static_cast<int64_t>(types.size())) {
            refuse(record.line,
                   "position " + std::to_string(record.position) + " lies past the " +
                       std::to_string(types.size()) + " loci of " + where +
                       ", which holds DNA and SNP blocks: POS must place the site in its block");
        }
        const int code = types[static_cast<size_t>(record.position - 1)];
        if (code != DNA && code != SNP) {
            refuse(record.line, "position " + std::to_string(record.position) + " of " + where +
                                    " is not a DNA or SNP locus of the genetic parameter file");
        }
        return code == DNA ? StatisticsType::Dna : StatisticsType::Snp;
    }

    // The first loop types and counts every record before data_ is claimed. The second adds sites
    // in ascending chromosome order and, within a chromosome, in file order. Allele and locus
    // checks can still refuse during the second loop.
    void deliver() {
        const std::vector<int> chromosomeOf = chromosomesOfContigs();
        const size_t n = static_cast<size_t>(layout_.numGenes());
        // Sites per chromosome and type, to check against the loci.
        std::map<std::pair<int, StatisticsType>, int> sites;
        std::vector<std::vector<size_t>> byChromosome(layout_.chromosomes.size());
        std::vector<StatisticsType> types(records_.size());
        for (size_t r = 0; r < records_.size(); ++r) {
            const Record& record = records_[r];
            const int chromosome = chromosomeOf[static_cast<size_t>(record.contig)];
            types[r] = typeOf(record, chromosome);
            const int loci = layout_.lociOfType(types[r], chromosome);
            // operator[] starts each count at 0. Refusing as soon as a count passes the loci keeps
            // the sites of each type on each chromosome at or below that chromosome's loci of that
            // type.
            if (++sites[{chromosome, types[r]}] > loci) {
                refuse(record.line, "CHROM '" + contigNames_[static_cast<size_t>(record.contig)] +
                                        "' (chromosome " + std::to_string(chromosome + 1) +
                                        ") has more " + dataTypeName(types[r]) +
                                        " sites than the " + std::to_string(loci) +
                                        " loci the genetic parameter file '" + layout_.geneticFile +
                                        "' gives it");
            }
            byChromosome[static_cast<size_t>(chromosome)].push_back(r);
        }
        for (StatisticsType type : {StatisticsType::Dna, StatisticsType::Snp}) {
            // Each type the layout holds is claimed for this file, even one that received no site.
            if (layout_.hasType(type)) data_.claim(type, file_);
        }
        std::vector<int8_t> states(n);
        std::vector<int8_t> stateOfAllele;
        for (size_t c = 0; c < byChromosome.size(); ++c) {
            for (size_t r : byChromosome[c]) {
                const Record& record = records_[r];
                // Maps each allele index of this record to a state; it is reset for every record
                // because allele counts differ.
                stateOfAllele.assign(record.alleles.size(), 0);
                for (size_t a = 0; a < record.alleles.size(); ++a) {
                    const std::string& allele = record.alleles[a];
                    if (types[r] == StatisticsType::Snp) {
                        // A SNP allele's state is its index: REF 0, ALT 1. A third allele is
                        // refused, while a site with REF only passes.
                        if (a >= 2)
                            refuse(record.line, "a SNP site has two alleles; this one has " +
                                                    std::to_string(record.alleles.size()));
                        stateOfAllele[a] = static_cast<int8_t>(a);
                        continue;
                    }
                    // A multi-character allele gets -2, so it shares the refusal of characters
                    // that nucleotideState gives a negative state.
                    const int8_t state = allele.size() == 1 ? nucleotideState(allele[0]) : -2;
                    if (state < 0) {
                        refuse(record.line,
                               "the allele \"" + allele +
                                   "\" of a DNA site is not a single base A, C, G or T");
                    }
                    stateOfAllele[a] = state;
                }
                const int8_t* calls = calls_.data() + record.calls;
                // Index -1, from '.' or from a gene no column filled, becomes kMissingState; any
                // other index was checked against the allele count when the record was read.
                for (size_t g = 0; g < n; ++g)
                    states[g] =
                        calls[g] < 0 ? kMissingState : stateOfAllele[static_cast<size_t>(calls[g])];
                // Where POS is the site's locus on the chromosome, as the
                // simulations write it.
                const std::vector<int>& loci = layout_.chromosomes[c];
                int locus = -1;
                // readRecord guarantees POS >= 1, so position - 1 is a valid index once it is
                // within loci.size().
                if (record.position <= static_cast<int64_t>(loci.size())) {
                    StatisticsType atPosition;
                    if (statisticsTypeOfLocus(loci[static_cast<size_t>(record.position - 1)],
                                              atPosition) &&
                        atPosition == types[r])
                        locus = static_cast<int>(record.position - 1);
                }
                // A site whose POS is not a locus of its type is added with locus -1. That is
                // refused only when data_ records gaps.
                if (locus < 0 && data_.recordingGaps()) {
                    refuse(record.line,
                           "position " + std::to_string(record.position) + " is not a " +
                               dataTypeName(types[r]) + " locus of chromosome " +
                               std::to_string(c + 1) +
                               ": a mask of missing genes needs POS to be the site's place among "
                               "the chromosome's loci, as in the simulations' VCF files");
                }
                data_.addSite(types[r], static_cast<int>(c), states.data(), locus);
            }
        }
    }

    std::string file_;
    const PopulationMap& populations_;
    ObservedData& data_;
    const ObservedLayout& layout_;
    int lineNumber_ = 0;
    std::map<std::string, int> contigs_;
    std::vector<std::string> contigNames_;
    std::map<int, int64_t> lastPosition_;
    std::vector<int> columnGene_;  // first gene of each sample column
    std::vector<Record> records_;
    std::vector<int8_t> calls_;  // allele index per gene and record, -1 missing
};

}  // namespace

// Builds one reader per call, so contigs, columns and records never carry over from one file to
// the next.
void readVcfFile(const std::string& file, const PopulationMap& populations, ObservedData& data) {
    VcfReader(file, populations, data).read();
}
