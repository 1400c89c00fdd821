#include "geneticoutput/summary_statistics_file.h"

#include <algorithm>
#include <ostream>

#include "app/settings.h"
#include "coalescent/deme_collection.h"
#include "summarystats/missing_share.h"

void SummaryStatisticsFile::configure(TSettings& settings) {
    enabled_ = settings.getIntParameter("SummaryStatisticsFile", false) == 1;
    missingShares_ = settings.parameterExists("StatisticsMissingShare") &&
                     settings.getIntParameter("StatisticsMissingShare", false) == 1;
    types_.clear();
    lociOfType_.clear();
    table_.reset();
    recording_ = false;
    headerWritten_ = false;
}

void SummaryStatisticsFile::noteDataTypes(const MY_TArrayAsVector<int>& locusTypes) {
    if (!enabled_) return;
    for (int l = 0; l < locusTypes.count(); ++l) {
        StatisticsType type;
        if (statisticsTypeOf(locusTypes[l], type) &&
            std::find(types_.begin(), types_.end(), type) == types_.end()) {
            types_.push_back(type);
        }
    }
    // The loci of each type: the missing shares' denominators.
    for (int l = 0; l < locusTypes.count(); ++l) {
        StatisticsType type;
        if (statisticsTypeOf(locusTypes[l], type)) ++lociOfType_[type];
    }
}

void SummaryStatisticsFile::open(const std::string& base) {
    if (enabled_) file_.open(fileName(base));
}

void SummaryStatisticsFile::startSimulation(const TDemeCollection& demes) {
    if (!table_) {
        const SampleLayout layout = sampleLayoutOf(demes);
        table_ = std::make_unique<StatisticsTable>(types_, layout.names, layout.sizes,
                                                   demes.genotypicData != 0);
        sampleSizes_ = layout.sizes;
    }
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
        for (StatisticsType type : tableOrder(types_)) sitesOfType.push_back(lociOfType_[type]);
        row = withCells(row,
                        missingShareCells(types_, sampleSizes_, recorder_.genes(), sitesOfType));
    }
    out << row;
    out.flush();
    recording_ = false;
}

void SummaryStatisticsFile::commit() {
    if (enabled_) file_.commit();
}
