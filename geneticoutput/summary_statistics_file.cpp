#include "geneticoutput/summary_statistics_file.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "app/settings.h"
#include "coalescent/deme_collection.h"
#include "foundations/exception.h"
#include "summarystats/site_frequency_spectrum.h"

namespace {

// The value of a key read as a whole number from low to high (or 0);
// anything else is refused with the file, line, key and value.
int wholeNumberSetting(TSettings& settings, const char* key, int low, int high,
                       const std::string& meaning) {
    if (!settings.parameterExists(key)) return 0;
    std::string text = settings.getParameter(key, true).c_str();
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    bool whole = !text.empty() && text.size() <= 9;
    for (char c : text) whole = whole && c >= '0' && c <= '9';
    const int value = whole ? std::stoi(text) : -1;
    if (value == 0 || (value >= low && value <= high)) return value;
    int line = 0;
    for (const TSettingsLine& read : settings.linesRead()) {
        if (read.key == my_string(key)) line = read.number;
    }
    throw TException(my_string(
        (std::string(key) + "=" + text + " in the settings file '" + settings.fileName.c_str() +
         "'" + (line > 0 ? " (line " + std::to_string(line) + ")" : std::string()) +
         " is not allowed: give 0 or " + meaning)
            .c_str()));
}

}  // namespace

StatisticsOptions SummaryStatisticsFile::optionsOf(TSettings& settings) {
    StatisticsOptions options;
    options.sfsClasses = wholeNumberSetting(
        settings, "SfsClasses", kMinSfsClasses, kMaxSfsClasses,
        "a whole number of classes from " + std::to_string(kMinSfsClasses) + " to " +
            std::to_string(kMaxSfsClasses) + " (0: no site-frequency spectrum)");
    options.isolationByDistance =
        wholeNumberSetting(settings, "IsolationByDistance", 1, 1, "1 (1: the columns)") == 1;
    return options;
}

void SummaryStatisticsFile::configure(TSettings& settings) {
    enabled_ = settings.getIntParameter("SummaryStatisticsFile", false) == 1;
    options_ = optionsOf(settings);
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
        if (options_.sfsClasses > 0) table_->addSiteFrequencySpectrum(options_.sfsClasses);
        if (options_.isolationByDistance) table_->addIsolationByDistance(layout.positions);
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
