/*
 * Holds the fixed list of settings keys and answers lookups against it: an exact membership test,
 * and a nearest-key search that scores every known key by edit distance to suggest a correction
 * for a mistyped key. The list is built once on first use and is shared by reference with both
 * lookups.
 */
#include "app/known_settings_keys.h"

#include <algorithm>

const std::vector<std::string>& knownSettingsKeys() {
    // Built on the first call and kept for the rest of the program. The order matters because
    // closestKnownSettingsKey keeps the earliest key on a tie.
    static const std::vector<std::string> keys = {
        // Landscape
        "PresVegetationFile", "LGMVegetationFile", "AltitudeTopoFile", "RoughnessTopoFile",
        "HydroFile", "mMapFile", "Veg2KFile", "Veg2FFile", "Veg2K_P2_File", "Veg2F_P2_File",
        "Veg2mFile", "FrictionChoice", "CoastCarCapChangeFactor", "CoastFrictionChangeFactor",
        "RiverCarCapChangeFactor", "RiverFrictionChangeFactor", "CoastAdaptationDuration",
        // Climate and sea level
        "VostokFile", "SeaLevelFile", "DynamicVegetationChangeTime",
        // Demography
        "DoublePopulationMode", "ChosenDemographicModel", "GrowthRate", "MigrationRate",
        "GrowthRate_P2", "MigrationRate_P2", "MigrRate_P1_to_P2", "MigrRate_P2_to_P1",
        "AllowBairdEfficientLattice", "EndTime", "GenerationTime", "PopDensityFile", "TauValue",
        "AllowSourcePopulationOverflow", "AllowShortIntForNumberOfIndividuals",
        // Memory of the history
        "HistoryMemoryLimit", "HistoryFolder",
        // Demographic outputs
        "ArrivalCellFile", "ArrivalMapFile", "FinalDensityMapFile", "ImmigDistrFile",
        // Genetics
        "NumGeneticSimulations", "SampleFile", "GeneticFile", "GenotypicData", "MaxNumGenerations",
        "AncestralSize", "NexusFile", "GenealogiesFile", "PropFile", "VcfFile",
        "SummaryStatisticsFile", "WriteProjectFiles", "SfsClasses", "IsolationByDistance",
        "StatisticsMissingShare", "MissingDataMask", "MissingDataMaskPopmap",
        // Reproducibility
        "RandomSeed", "RandomDraws",
        // Speed
        "Threads",
        // Written by the program itself (a value in the file is replaced)
        "RealBPTime", "NumIndeLoci", "NumLinkedLoci"};
    return keys;
}

bool isKnownSettingsKey(const std::string& key) {
    const std::vector<std::string>& keys = knownSettingsKeys();
    // A linear scan with exact, case-sensitive comparison, so 'endtime' or 'EndTime ' is not
    // known.
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

size_t editDistance(const std::string& a, const std::string& b) {
    // Two rows of the distance table are enough: previous holds row i-1 and current holds row i,
    // each with b.size()+1 entries.
    std::vector<size_t> previous(b.size() + 1);
    std::vector<size_t> current(b.size() + 1);
    // Row 0: turning the empty prefix of a into the first j characters of b takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Cell (i, j) is the cheapest of deleting a[i-1], inserting b[j-1], or substituting,
            // which is free when the characters match; e.g. 'Thread' against 'Threads' ends at 1,
            // one insertion.
            const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // After the last swap, previous holds the final row. With an empty a the loop never runs, and
    // the result is b.size().
    return previous[b.size()];
}

std::string closestKnownSettingsKey(const std::string& key) {
    std::string best;
    size_t bestDistance = 0;
    for (const std::string& known : knownSettingsKeys()) {
        const size_t distance = editDistance(key, known);
        // best.empty() takes the first key unconditionally, since bestDistance starts at 0. The
        // strict < keeps the earlier key on ties.
        if (best.empty() || distance < bestDistance) {
            best = known;
            bestDistance = distance;
        }
    }
    return best;
}
