#pragma once
// The valid values of every settings key, in one table: the checks made before
// the world is built, `vastrid2 --key-ranges` and the "Valid values" column of
// the user guide's settings tables all come from it (a test compares the guide
// with the table).

#include <ostream>
#include <string>
#include <vector>

class TSettings;

enum class ValueKind { Integer, Real, Text, File };

struct ValueBound {
    bool given = false;
    double value = 0.0;
    const char* text = "";  // the bound as written (exact, also beyond double precision)
    bool inclusive = true;
};

struct SettingsKeyRange {
    const char* key;
    ValueKind kind;
    ValueBound min;
    ValueBound max;
    // The upper bound is the run's length in years, EndTime x GenerationTime.
    bool maxIsRunYears = false;
    // A whole number of 64 bits (-2^63 to 2^64 - 1) instead of 32.
    bool wideInteger = false;
    // The program writes the value itself; one in the file is replaced, never checked.
    bool writtenByProgram = false;
    // Further valid values, or what the values mean, for the guide and the messages.
    const char* note = "";
};

// Every settings key of the program (the known keys), in the order of the guide.
const std::vector<SettingsKeyRange>& settingsKeyRanges();
// The entry of key, or nullptr for a key without one.
const SettingsKeyRange* settingsKeyRange(const std::string& key);

// The text of the guide's "Valid values" column for an entry.
std::string validValuesText(const SettingsKeyRange& range);

// Parameters that the runs of the inference tools derive from the settings and
// the input files (a scale of the K tables, the fields of a population source):
// the parameter table and the priors may name them besides the settings keys.
const std::vector<SettingsKeyRange>& derivedParameterRanges();

// `vastrid2 --key-ranges`: a header line, then one tab-separated line per
// settings key and derived parameter: key, kind, min, max, min_inclusive,
// max_inclusive (empty bounds when unbounded, their inclusive flags 0).
void writeKeyRanges(std::ostream& out);

// Why value is not a valid value of range (the empty text when it is valid).
// runYears is EndTime x GenerationTime, or a negative number when unknown.
// With oneLayer, ChosenDemographicModel must name a one-population model.
std::string valueProblem(const SettingsKeyRange& range, const std::string& value,
                         long long runYears, bool oneLayer);

// Checks every value of the settings read before the world is built: each
// value that is not of its key's kind or lies outside its range is reported
// (console and log: the file, the line, the key, the value and the range),
// then a TException stops the run.
void checkSettingsValues(TSettings& settings);
