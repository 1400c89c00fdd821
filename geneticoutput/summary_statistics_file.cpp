#include "geneticoutput/summary_statistics_file.h"

#include <algorithm>
#include <ostream>

#include "app/settings.h"
#include "coalescent/deme_collection.h"

void SummaryStatisticsFile::configure(TSettings& settings) {
    enabled_ = settings.getIntParameter("SummaryStatisticsFile", false) == 1;
    types_.clear();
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
}

void SummaryStatisticsFile::open(const std::string& base) {
    if (enabled_) file_.open(fileName(base));
}

void SummaryStatisticsFile::startSimulation(const TDemeCollection& demes) {
    if (!table_) {
        const SampleLayout layout = sampleLayoutOf(demes);
        table_ = std::make_unique<StatisticsTable>(types_, layout.names, layout.sizes,
                                                   demes.genotypicData != 0);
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
        out << table_->header();
        headerWritten_ = true;
    }
    out << table_->row(sim, recorder_.genes());
    out.flush();
    recording_ = false;
}

void SummaryStatisticsFile::commit() {
    if (enabled_) file_.commit();
}
