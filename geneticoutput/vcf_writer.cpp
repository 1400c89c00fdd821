/*
 * Writes one VCF file per genetic simulation. VcfOutput::recordChromosome adds each chromosome's
 * contig and its polymorphic DNA and SNP sites to VcfSites. writeSimulation then writes the
 * header, one sample column per haploid gene or per pair of genes for genotypic data, and one line
 * per site, after which it clears the sites for the next simulation.
 */
#include "geneticoutput/vcf_writer.h"

#include <cstddef>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "coalescent/deme.h"
#include "coalescent/deme_collection.h"
#include "coalescent/written_samples.h"
#include "genetree/mut_type.h"
#include "genetree/tree_node.h"

namespace {

// SNP states 0 and 2 fold into class 0, so classes index arrays of this size for both types.
constexpr int kStates = 4;  // DNA 0..3; SNP 0, 1 and 2
const char kNucleotides[kStates] = {'A', 'G', 'C', 'T'};

int stateOf(const TNode* node, int locus) {
    // Returns -1 for a missing node or data, a locus past the node's data, or a state outside 0 ..
    // 3. Every such case is written as a missing call.
    if (node == nullptr || node->data == nullptr || locus >= node->data->count()) return -1;
    const int state = (*node->data)[locus];
    return state >= 0 && state < kStates ? state : -1;
}

// SNP states 0 and 2 are both ancestral (2 after the fallback draw), 1 derived.
int alleleClass(int dataType, int state) {
    if (dataType == SNP) return state == 1 ? 1 : 0;
    return state;
}

char alleleLetter(int dataType, int alleleClassValue) {
    if (dataType == SNP) return alleleClassValue == 1 ? 'C' : 'A';
    // DNA classes index kNucleotides directly, so DNA states 0 .. 3 are written as A, G, C and T.
    return kNucleotides[alleleClassValue];
}

std::string cleanName(const std::string& name) {
    // Whitespace becomes '_' so that a name stays a single tab-separated column.
    std::string clean = name.empty() ? "sample" : name;
    for (char& c : clean) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
    }
    return clean;
}

}  // namespace

void VcfSites::clear() {
    contigs_.clear();
    sites_.clear();
}

void VcfSites::recordChromosome(const TDemeCollection& demes, int chromosome) {
    const int loci = demes.numLoci;
    // The contig is recorded even when the chromosome yields no site, so the header lists every
    // recorded chromosome.
    contigs_.push_back({chromosome, loci});
    const std::vector<const TNode*> genes = writtenGenes(demes);
    for (int locus = 0; locus < loci && locus < demes.locusDataType.count(); ++locus) {
        const int type = demes.locusDataType[locus];
        if (type != DNA && type != SNP) continue;
        // POS is 1-based: the first locus is position 1.
        Site site{chromosome, locus + 1, type, 0, {}};
        site.states.reserve(genes.size());
        bool seen[kStates] = {false, false, false, false};
        int distinct = 0;
        for (const TNode* gene : genes) {
            const int state = stateOf(gene, locus);
            const int allele = state < 0 ? -1 : alleleClass(type, state);
            // One entry is stored per written gene, in order. A missing state is -1 and is written
            // as '.'.
            site.states.push_back(static_cast<int8_t>(allele));
            if (allele >= 0 && !seen[allele]) {
                seen[allele] = true;
                ++distinct;
            }
        }
        // Loci with fewer than two carried alleles are monomorphic and are not written.
        if (distinct < 2) continue;
        const int rootState = stateOf(demes.tree.rootOf(locus), locus);
        if (rootState >= 0) {
            site.ancestral = alleleClass(type, rootState);
        } else {  // no root state kept: the first state carried stands for it
            // This takes the lowest allele class seen. For example, DNA states {2,1} give 1.
            for (int allele = 0; allele < kStates; ++allele) {
                if (seen[allele]) {
                    site.ancestral = allele;
                    break;
                }
            }
        }
        sites_.push_back(std::move(site));
    }
}

std::vector<std::string> vcfSampleNames(const TDemeCollection& demes, bool genotypic) {
    std::vector<std::string> names;
    std::set<std::string> used;
    const std::vector<WrittenSample> samples = writtenSamples(demes);
    for (size_t s = 0; s < samples.size(); ++s) {
        const WrittenSample& sample = samples[s];
        // With genotypic data, two genes form one column, and an odd last gene gets its own
        // column. For example, 5 genes give 3 columns, matching the pairing in write.
        const int columns = genotypic ? (sample.size + 1) / 2 : sample.size;
        for (int k = 1; k <= columns; ++k) {
            std::string name = cleanName(sample.name) + "_" + std::to_string(k);
            // Two samples of one name: the later one is told apart by its place in the file.
            if (used.count(name) != 0) {
                // For example, a second sample named "pop" gives "pop.2_1". Underscores are
                // appended while the name is still taken.
                name = cleanName(sample.name) + "." + std::to_string(s + 1) + "_" +
                       std::to_string(k);
            }
            while (used.count(name) != 0) name += "_";
            used.insert(name);
            names.push_back(name);
        }
    }
    return names;
}

void VcfSites::write(std::ostream& out, const TDemeCollection& demes, int sim) const {
    const bool genotypic = demes.genotypicData != 0;
    out << "##fileformat=VCFv4.2\n"
        << "##source=vastrid2 " << VASTRID2_VERSION << "\n"
        << "##vastrid2_genetic_simulation=" << sim << "\n";
    for (const Contig& contig : contigs_) {
        out << "##contig=<ID=" << contig.chromosome << ",length=" << contig.length << ">\n";
    }
    out << "##INFO=<ID=AA,Number=1,Type=String,Description=\"Ancestral allele: the state at "
           "the root of the locus genealogy\">\n"
        << "##INFO=<ID=DT,Number=1,Type=String,Description=\"Data type of the locus: DNA, or "
           "SNP (two states written A, ancestral, and C, derived)\">\n"
        << "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const std::string& name : vcfSampleNames(demes, genotypic)) out << "\t" << name;
    out << "\n";

    // Columns: the genes of each written sample, paired within the sample.
    std::vector<int> sampleSizes;
    for (const WrittenSample& sample : writtenSamples(demes)) sampleSizes.push_back(sample.size);

    std::string line;
    for (const Site& site : sites_) {
        int index[kStates] = {-1, -1, -1, -1};
        // REF is the ancestral class, numbered 0. The carried classes other than the ancestral one
        // are numbered from 1 in class order. For example, DNA with C ancestral and A and T
        // carried gives ALT "A,T" with A=1 and T=2.
        index[site.ancestral] = 0;
        std::string alternatives;
        int next = 1;
        for (int allele = 0; allele < kStates; ++allele) {
            if (allele == site.ancestral) continue;
            bool carried = false;
            for (int8_t state : site.states) carried = carried || state == allele;
            if (!carried) continue;
            index[allele] = next++;
            if (!alternatives.empty()) alternatives += ',';
            alternatives += alleleLetter(site.dataType, allele);
        }
        const char ref = alleleLetter(site.dataType, site.ancestral);
        line.clear();
        line += std::to_string(site.chromosome) + "\t" + std::to_string(site.position) + "\t.\t" +
                ref + "\t" + alternatives + "\t.\tPASS\tAA=" + ref +
                (site.dataType == SNP ? ";DT=SNP" : ";DT=DNA") + "\tGT";
        auto call = [&](size_t gene) {
            // A gene beyond the stored states is written as missing.
            const int8_t state = gene < site.states.size() ? site.states[gene] : -1;
            if (state < 0) {
                line += '.';
            } else {
                line += std::to_string(index[state]);
            }
        };
        size_t gene = 0;
        for (int size : sampleSizes) {
            for (int k = 0; k < size; ++k) {
                // With genotypic data, even k starts a new column and odd k joins the previous
                // gene with '/'.
                if (!genotypic) {
                    line += '\t';
                    call(gene++);
                } else if (k % 2 == 0) {
                    line += '\t';
                    call(gene++);
                } else {
                    line += '/';
                    call(gene++);
                }
            }
        }
        line += '\n';
        out << line;
    }
}

void VcfOutput::configure(TSettings& settings, const std::string& base) {
    enabled_ = settings.getIntParameter("VcfFile", false) == 1;
    base_ = base;
    // Clearing here means sites from a previous configuration are not written.
    sites_.clear();
}

void VcfOutput::recordChromosome(const TDemeCollection& demes, int chromosome) {
    if (enabled_) sites_.recordChromosome(demes, chromosome);
}

void VcfOutput::writeSimulation(const TDemeCollection& demes, int sim) {
    if (!enabled_) return;
    file_.open(fileName(base_, sim));
    sites_.write(file_.stream(), demes, sim);
    file_.commit();
    // Clearing after the commit makes each file hold only this simulation's chromosomes.
    sites_.clear();
}

std::string VcfOutput::fileName(const std::string& base, int sim) {
    // For example, base "run" and sim 3 give "run_3.vcf".
    return base + "_" + std::to_string(sim) + ".vcf";
}
