/*
 * Writes the summary-statistics table, one row per genetic simulation. configure reads the
 * settings and resets every member, noteDataTypes must see every chromosome before
 * readMissingDataMask and before the first simulation starts, and the table is then built once,
 * from the first simulation's demes, and reused for every later row. Each simulation runs from the
 * first recordChromosome (or from writeSimulation if no chromosome was recorded) to
 * writeSimulation, which clears recording_ so that the next call starts the recorder again.
 */
#include "geneticoutput/summary_statistics_file.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "app/settings.h"
#include "coalescent/deme_collection.h"
#include "foundations/exception.h"
#include "observeddata/data_files.h"
#include "observeddata/observed_data.h"
#include "summarystats/missing_share.h"
#include "summarystats/site_frequency_spectrum.h"

namespace {

// The value of a key read as a whole number from low to high (or 0);
// anything else is refused with the file, line, key and value.
int wholeNumberSetting(TSettings& settings, const char* key, int low, int high,
                       const std::string& meaning) {
    // An absent key reads as 0. Surrounding spaces, tabs and carriage returns are stripped, and at
    // most nine digits are accepted, so stoi cannot overflow. For example, " 12 " gives 12, which
    // is accepted for the range 2 .. 20, while "1.5" or "-3" gives -1 and is refused.
    if (!settings.parameterExists(key)) return 0;
    std::string text = settings.getParameter(key, true).c_str();
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    bool whole = !text.empty() && text.size() <= 9;
    for (char c : text) whole = whole && c >= '0' && c <= '9';
    const int value = whole ? std::stoi(text) : -1;
    // 0 is always accepted, whatever low is, so 0 can switch a group of columns off.
    if (value == 0 || (value >= low && value <= high)) return value;
    // The function returns nothing after this call.
    refuseSettingsValue(settings, key, text, "is not allowed: give 0 or " + meaning);
}

}  // namespace

StatisticsOptions SummaryStatisticsFile::optionsOf(TSettings& settings) {
    StatisticsOptions options;
    options.sfsClasses = wholeNumberSetting(
        settings, "SfsClasses", kMinSfsClasses, kMaxSfsClasses,
        "a whole number of classes from " + std::to_string(kMinSfsClasses) + " to " +
            std::to_string(kMaxSfsClasses) + " (0: no site-frequency spectrum)");
    // With low and high both 1, only 0 and 1 pass.
    options.isolationByDistance =
        wholeNumberSetting(settings, "IsolationByDistance", 1, 1, "1 (1: the columns)") == 1;
    return options;
}

// Every member is reset here, so a second configure starts from empty types, no mask and no table.
void SummaryStatisticsFile::configure(TSettings& settings) {
    enabled_ = settings.getIntParameter("SummaryStatisticsFile", false) == 1;
    options_ = optionsOf(settings);
    // The key is checked first because the read of a missing key is not relied on.
    missingShares_ = settings.parameterExists("StatisticsMissingShare") &&
                     settings.getIntParameter("StatisticsMissingShare", false) == 1;
    types_.clear();
    lociOfType_.clear();
    chromosomes_.clear();
    maskGaps_.clear();
    maskSampleSizes_.clear();
    masked_ = false;
    gaps_.clear();
    table_.reset();
    recording_ = false;
    headerWritten_ = false;
}

// The statistics types are kept once each, in the order first met. A code that has no statistics
// type is left out of types_ and lociOfType_, but it is still stored in chromosomes_.
void SummaryStatisticsFile::noteDataTypes(const MY_TArrayAsVector<int>& locusTypes) {
    if (!enabled_) return;
    for (int l = 0; l < locusTypes.count(); ++l) {
        StatisticsType type;
        if (statisticsTypeOf(locusTypes[l], type) &&
            std::find(types_.begin(), types_.end(), type) == types_.end()) {
            types_.push_back(type);
        }
    }
    std::vector<int> types;
    for (int l = 0; l < locusTypes.count(); ++l) types.push_back(locusTypes[l]);
    chromosomes_.push_back(std::move(types));
    // The loci of each type: the missing shares' denominators.
    for (int l = 0; l < locusTypes.count(); ++l) {
        StatisticsType type;
        if (statisticsTypeOf(locusTypes[l], type)) ++lociOfType_[type];
    }
}

void SummaryStatisticsFile::readMissingDataMask(TSettings& settings) {
    if (!enabled_ || !settings.parameterExists("MissingDataMask")) return;
    ObservedLayout layout;
    layout.sampleFile = settings.getParameter("SampleFile", true).c_str();
    layout.geneticFile = settings.getParameter("GeneticFile", true).c_str();
    layout.diploid = settings.getIntParameter("GenotypicData", true) != 0;
    readLayoutSamples(layout);
    // Uses the chromosomes noted so far, so every noteDataTypes call must come first.
    layout.chromosomes = chromosomes_;
    layout.types = tableOrder(types_);
    const std::string popmap = settings.parameterExists("MissingDataMaskPopmap")
                                   ? settings.getParameter("MissingDataMaskPopmap", true).c_str()
                                   : "";
    const PopulationMap populations =
        popmap.empty() ? PopulationMap() : PopulationMap(popmap, layout);
    ObservedData data(layout);
    data.recordGaps(&maskGaps_);
    readObservedDataFile(settings.getParameter("MissingDataMask", true).c_str(), populations, data);
    // The sample sizes the layout holds after reading the sample file are the sizes in which
    // maskGaps_ counts its genes.
    maskSampleSizes_ = layout.sampleSizes;
    masked_ = true;
}

void SummaryStatisticsFile::open(const std::string& base) {
    if (enabled_) file_.open(fileName(base));
}

void SummaryStatisticsFile::startSimulation(const TDemeCollection& demes) {
    // The table is built only for the first simulation after configure. Its samples, sizes and
    // positions come from that simulation's demes.
    if (!table_) {
        const SampleLayout layout = sampleLayoutOf(demes);
        table_ = std::make_unique<StatisticsTable>(types_, layout.names, layout.sizes,
                                                   demes.genotypicData != 0);
        if (options_.sfsClasses > 0) table_->addSiteFrequencySpectrum(options_.sfsClasses);
        if (options_.isolationByDistance) table_->addIsolationByDistance(layout.positions);
        sampleSizes_ = layout.sizes;
        if (masked_) {
            // The mask's genes in the table's layout: a sample the run left out
            // (no gene) has none.
            std::vector<int> tableGene;
            int tableFirst = 0;
            // Mask sample s is matched to table sample s by position, and its genes are kept only
            // when the two sizes are equal. For example, mask sizes {4,3} and table sizes {4,2}
            // give tableGene {0,1,2,3,-1,-1,-1}.
            for (size_t s = 0; s < maskSampleSizes_.size(); ++s) {
                const int size = s < layout.sizes.size() ? layout.sizes[s] : 0;
                for (int g = 0; g < maskSampleSizes_[s]; ++g)
                    tableGene.push_back(size == maskSampleSizes_[s] ? tableFirst + g : -1);
                tableFirst += size > 0 ? size : 0;
            }
            gaps_ = maskGaps_;
            // Genes with a negative index, an index past the mask, or no table gene are dropped
            // from each gap list.
            for (auto& chromosome : gaps_) {
                for (std::vector<int>& genes : chromosome) {
                    std::vector<int> kept;
                    for (int g : genes) {
                        if (g >= 0 && static_cast<size_t>(g) < tableGene.size() &&
                            tableGene[static_cast<size_t>(g)] >= 0)
                            kept.push_back(tableGene[static_cast<size_t>(g)]);
                    }
                    genes.swap(kept);
                }
            }
            // The recorder reads gaps_ through this pointer, so gaps_ must live as long as the
            // recorder uses it.
            recorder_.setGaps(&gaps_);
        }
    }
    // Called for each simulation, so each row's genes start afresh.
    recorder_.start(table_->numGenes());
    recording_ = true;
}

void SummaryStatisticsFile::recordChromosome(const TDemeCollection& demes) {
    if (!enabled_) return;
    if (!recording_) startSimulation(demes);
    recorder_.recordChromosome(demes);
}

void SummaryStatisticsFile::writeSimulation(const TDemeCollection& demes, int sim) {
    if (!enabled_) return;
    if (!recording_) startSimulation(demes);  // no chromosome got a genealogy
    std::ostream& out = file_.stream();
    // The header goes only above the first row in the file, across all simulations.
    if (!headerWritten_) {
        std::string header = table_->header();
        if (missingShares_)
            header = withCells(header, missingShareHeader(types_, table_->sampleLabels()));
        out << header;
        headerWritten_ = true;
    }
    std::string row = table_->row(sim, recorder_.genes());
    if (missingShares_) {
        std::vector<int64_t> sitesOfType;
        // Sites are counted per type in the table's order. A type that has no loci reads as 0
        // through map operator[].
        for (StatisticsType type : tableOrder(types_)) sitesOfType.push_back(lociOfType_[type]);
        row =
            withCells(row, missingShareCells(types_, sampleSizes_, recorder_.genes(), sitesOfType));
    }
    out << row;
    // The flush keeps the staged file holding every finished row.
    out.flush();
    recording_ = false;
}

void SummaryStatisticsFile::commit() {
    if (enabled_) file_.commit();
}
