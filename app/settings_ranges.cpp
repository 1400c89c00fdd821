/*
 * Holds the table of every settings key the program knows, with its kind (integer, real, text or
 * file) and its bounds, built once on first use. A second table covers the per-source and scale
 * parameters. writeKeyRanges prints both tables as tab-separated lines, and validValuesText turns
 * a range into the phrase used in messages. checkSettingsValues tests every listed key present in
 * a TSettings through valueProblem and reports each bad value before throwing once. Whole numbers
 * are parsed by hand into a 64-bit magnitude so that overflow is detected rather than wrapped.
 */
#include "app/settings_ranges.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "app/settings.h"
#include "foundations/exception.h"
#include "foundations/log.h"

namespace {

// given is value-initialised to false, so below and above never reject against this bound.
constexpr ValueBound kNone{};

// An inclusive bound: the value itself and its text as printed.
constexpr ValueBound bound(double value, const char* text) {
    return ValueBound{true, value, text, true};
}

SettingsKeyRange file(const char* key) {
    return {key, ValueKind::File, kNone, kNone};
}

// note defaults to the empty text, which validValuesText leaves out.
SettingsKeyRange integer(const char* key, ValueBound min, ValueBound max, const char* note = "") {
    SettingsKeyRange range{key, ValueKind::Integer, min, max};
    range.note = note;
    return range;
}

SettingsKeyRange real(const char* key, ValueBound min, ValueBound max, const char* note = "") {
    SettingsKeyRange range{key, ValueKind::Real, min, max};
    range.note = note;
    return range;
}

// 0 (off) or 1 (on).
SettingsKeyRange onOff(const char* key) {
    return integer(key, bound(0, "0"), bound(1, "1"));
}

// Years from 0 to the length of the run.
SettingsKeyRange yearsWithinRun(const char* key) {
    // No numeric maximum is set. maxIsRunYears makes valueProblem compare against the run's length
    // in years, and makes boundsText print that bound by name.
    SettingsKeyRange range = integer(key, bound(0, "0"), kNone);
    range.maxIsRunYears = true;
    return range;
}

// Keys the program writes itself: valueProblem accepts any value for them, and validValuesText
// prints a dash.
SettingsKeyRange writtenByProgram(const char* key) {
    SettingsKeyRange range{key, ValueKind::Integer, kNone, kNone};
    range.writtenByProgram = true;
    return range;
}

std::vector<SettingsKeyRange> makeRanges() {
    const ValueBound zero = bound(0, "0");
    const ValueBound one = bound(1, "1");
    // wideInteger makes valueProblem test the seed against 64 bits instead of the 32-bit range
    // used for other integers. These two bounds are used only when printing.
    SettingsKeyRange seed =
        integer("RandomSeed", bound(-9223372036854775808.0, "-9223372036854775808"),
                bound(18446744073709551615.0, "18446744073709551615"));
    seed.wideInteger = true;
    // Text keys carry no bounds; the note gives their values, and valueProblem tests only
    // RandomDraws.
    SettingsKeyRange draws{"RandomDraws", ValueKind::Text, kNone, kNone};
    draws.note = "`specified` or `fast`";
    SettingsKeyRange folder{"HistoryFolder", ValueKind::Text, kNone, kNone};
    folder.note = "an existing folder the run can write in";
    // This order is the order --key-ranges prints and the order in which checkSettingsValues
    // reports problems.
    return {
        // Landscape
        file("PresVegetationFile"), file("LGMVegetationFile"), file("AltitudeTopoFile"),
        file("RoughnessTopoFile"), file("HydroFile"), file("mMapFile"), file("Veg2KFile"),
        file("Veg2FFile"), file("Veg2K_P2_File"), file("Veg2F_P2_File"), file("Veg2mFile"),
        integer("FrictionChoice", zero, bound(2, "2")),
        // A factor of 0 sets K or F of those cells to 0: nobody enters them.
        real("CoastCarCapChangeFactor", zero, kNone),
        real("CoastFrictionChangeFactor", zero, kNone),
        real("RiverCarCapChangeFactor", zero, kNone),
        real("RiverFrictionChangeFactor", zero, kNone), yearsWithinRun("CoastAdaptationDuration"),
        // Climate and sea level
        file("VostokFile"), file("SeaLevelFile"), yearsWithinRun("DynamicVegetationChangeTime"),
        // Demography
        integer("DoublePopulationMode", kNone, kNone,
                "1 gives two populations, any other value one"),
        integer("ChosenDemographicModel", kNone, kNone,
                "one population: 1, 2 or 3; two populations: any (4, 5 and 6 give models 21, 22 "
                "and 23, any other value model 21)"),
        // A negative rate makes K an unstable point of the growth: a population
        // below it dies out, one above it grows without bound and turns negative.
        real("GrowthRate", zero, kNone), real("MigrationRate", zero, one),
        real("GrowthRate_P2", zero, kNone), real("MigrationRate_P2", zero, one),
        real("MigrRate_P1_to_P2", zero, one), real("MigrRate_P2_to_P1", zero, one),
        onOff("AllowBairdEfficientLattice"),
        integer("EndTime", bound(1, "1"), bound(2147483646, "2147483646")),
        integer("GenerationTime", bound(1, "1"), kNone), file("PopDensityFile"),
        integer("TauValue", zero, kNone),
        real("AllowSourcePopulationOverflow", kNone, kNone,
             "0 spreads the excess of a source over its neighbours, any other value does not"),
        real("HistoryMemoryLimit", ValueBound{true, 0.0, "0", false}, kNone), folder,
        onOff("AllowShortIntForNumberOfIndividuals"), writtenByProgram("RealBPTime"),
        // Demographic outputs
        file("ArrivalCellFile"), file("ArrivalMapFile"), file("FinalDensityMapFile"),
        onOff("ImmigDistrFile"),
        // Genetics
        integer("NumGeneticSimulations", kNone, kNone,
                "0 runs none; a negative value runs none either, with an error line"),
        file("SampleFile"), file("GeneticFile"),
        integer("GenotypicData", kNone, kNone, "0 haploid, any other value diploid"),
        integer("MaxNumGenerations", bound(1, "1"), kNone),
        integer("AncestralSize", kNone, kNone,
                "below 1: the population of the first source's cell at generation 0"),
        onOff("NexusFile"), onOff("GenealogiesFile"), onOff("PropFile"), onOff("VcfFile"),
        onOff("SummaryStatisticsFile"),
        integer("SfsClasses", zero, bound(20, "20"), "0 for none, or 2 to 20 classes"),
        onOff("IsolationByDistance"), onOff("StatisticsMissingShare"), file("MissingDataMask"),
        file("MissingDataMaskPopmap"), onOff("WriteProjectFiles"), writtenByProgram("NumIndeLoci"),
        writtenByProgram("NumLinkedLoci"),
        // Reproducibility
        seed, draws,
        // Speed
        integer("Threads", one, bound(256, "256"))};
}

// A '*' in a name stands for one key per source. writeKeyRanges prints this table, but
// checkSettingsValues does not test it.
std::vector<SettingsKeyRange> makeDerivedRanges() {
    const ValueBound zero = bound(0, "0");
    return {real("Veg2KFile.scale", zero, kNone),
            real("Veg2K_P2_File.scale", zero, kNone),
            integer("source.*.size", bound(1, "1"), kNone),
            real("source.*.latitude", kNone, kNone),
            real("source.*.longitude", kNone, kNone),
            integer("source.*.resize", zero, kNone),
            integer("source.*.bottleneck_duration", zero, kNone),
            integer("source.*.bottleneck_size", zero, kNone),
            real("source.*.migration", zero, bound(1, "1")),
            integer("source.*.layer", zero, bound(1, "1")),
            integer("source.*.time", zero, kNone, "below EndTime")};
}

const char* kindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::Integer:
            return "integer";
        case ValueKind::Real:
            return "real";
        case ValueKind::Text:
            return "text";
        case ValueKind::File:
            return "file";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

std::string boundsText(const SettingsKeyRange& range) {
    const ValueBound& min = range.min;
    const ValueBound& max = range.max;
    const bool integer = range.kind == ValueKind::Integer;
    if (range.maxIsRunYears) return std::string(min.text) + " to EndTime × GenerationTime";
    if (min.given && max.given) {
        // Integer ranges one or two wide are listed in full: 0 to 1 prints "0 or 1", and 0 to 2
        // prints "0, 1 or 2". Wider ranges print "min to max", for example "1 to 256".
        if (integer && max.value - min.value == 1) {
            return std::string(min.text) + " or " + max.text;
        }
        if (integer && max.value - min.value == 2) {
            return std::string(min.text) + ", " +
                   std::to_string(static_cast<long long>(min.value) + 1) + " or " + max.text;
        }
        return std::string(min.text) + " to " + max.text;
    }
    // With only a min, an exclusive one reads "more than 0" (HistoryMemoryLimit) and an inclusive
    // one reads "0 or more".
    if (min.given)
        return std::string(min.inclusive ? "" : "more than ") + min.text +
               (min.inclusive ? " or more" : "");
    if (max.given)
        return std::string(max.inclusive ? "" : "less than ") + max.text +
               (max.inclusive ? " or less" : "");
    return integer ? "any whole number" : "any number";
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// An optional sign and decimal digits, nothing else; the magnitude in 64 bits
// (overflow tells a larger one).
bool parseWhole(const std::string& text, bool& negative, uint64_t& magnitude, bool& overflow) {
    size_t at = 0;
    negative = false;
    overflow = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        at = 1;
    }
    // An empty text or a lone sign is not a number.
    if (at == text.size()) return false;
    magnitude = 0;
    for (; at < text.size(); ++at) {
        if (!isDigit(text[at])) return false;
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        // The test runs before multiplying: magnitude*10+digit fits only while magnitude <=
        // (max-digit)/10. After overflow the magnitude stops growing, but later characters are
        // still checked as digits, so a long run of digits followed by 'x' is still "not a whole
        // number".
        if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
        if (!overflow) magnitude = magnitude * 10 + digit;
    }
    return true;
}

// A decimal number (0.3, 3e-1, -2, .5); false for anything else, hexadecimal included.
bool parseReal(const std::string& text, double& value) {
    // Hexadecimal is refused up front because strtod would accept it. "nan" and "inf" pass here
    // and are refused by the caller's isfinite test.
    if (text.empty() || text.find_first_of("xX") != std::string::npos) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    // strtod skips leading blanks, so " 0.5" passes; trailing characters fail because end must
    // reach the end of the text.
    return end == begin + text.size() && end != begin;
}

// An exclusive min also rejects the bound itself: a HistoryMemoryLimit of 0 is below its min, and
// 0.1 is not.
bool below(double value, const ValueBound& min) {
    return min.given && (min.inclusive ? value < min.value : value <= min.value);
}
bool above(double value, const ValueBound& max) {
    return max.given && (max.inclusive ? value > max.value : value >= max.value);
}

int lastLineOf(const TSettings& settings, const char* key) {
    return settings.lastLineOf(key);
}

// Numbers from a file saved with Windows line ends keep a carriage return:
// they convert as ever, so it is not held against them.
std::string withoutCarriageReturn(std::string value) {
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return value;
}

// Returns false for a missing key, a text that is not a whole number, 0, a negative value or one
// above the int32 maximum; value is then left unchanged.
bool readsAsPositiveInteger(TSettings& settings, const char* key, long long& value) {
    if (!settings.parameterExists(key)) return false;
    const std::string text = withoutCarriageReturn(settings.getParameter(key, true).c_str());
    bool negative = false;
    bool overflow = false;
    uint64_t magnitude = 0;
    if (!parseWhole(text, negative, magnitude, overflow) || overflow || negative || magnitude < 1 ||
        magnitude > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    value = static_cast<long long>(magnitude);
    return true;
}

// What the key takes, after a problem that does not say it already.
std::string takesText(const SettingsKeyRange& range, const std::string& problem) {
    // Messages about the demographic model already name the valid models, so no "takes" clause is
    // added. Such messages are recognised by the word "model".
    if (problem.find("model") != std::string::npos) return std::string();
    return std::string("; ") + range.key + " takes " + validValuesText(range);
}

}  // namespace

const std::vector<SettingsKeyRange>& settingsKeyRanges() {
    // Built on the first call and shared by every later call.
    static const std::vector<SettingsKeyRange> ranges = makeRanges();
    return ranges;
}

// A linear search by exact key; returns null for a key not in the table.
const SettingsKeyRange* settingsKeyRange(const std::string& key) {
    for (const SettingsKeyRange& range : settingsKeyRanges()) {
        if (key == range.key) return &range;
    }
    return nullptr;
}

const std::vector<SettingsKeyRange>& derivedParameterRanges() {
    static const std::vector<SettingsKeyRange> ranges = makeDerivedRanges();
    return ranges;
}

std::string validValuesText(const SettingsKeyRange& range) {
    if (range.writtenByProgram) return "—";
    std::string text;
    switch (range.kind) {
        case ValueKind::File:
            text = "a file name";
            break;
        case ValueKind::Text:
            break;
        case ValueKind::Integer:
        case ValueKind::Real:
            text = boundsText(range);
            break;
    }
    const std::string note = range.note;
    if (note.empty()) return text;
    // A note is joined after the bounds: SfsClasses gives "0 to 20; 0 for none, or 2 to 20
    // classes", while RandomDraws, a text key, gives only its note.
    return text.empty() ? note : text + "; " + note;
}

void writeKeyRanges(std::ostream& out) {
    out << "key\tkind\tmin\tmax\tmin_inclusive\tmax_inclusive\n";
    auto write = [&out](const SettingsKeyRange& range) {
        // An inclusive flag prints 1 only when its bound is given and inclusive, so an absent
        // bound prints 0.
        out << range.key << '\t' << kindName(range.kind) << '\t' << range.min.text << '\t'
            << range.max.text << '\t' << (range.min.given && range.min.inclusive ? 1 : 0) << '\t'
            << (range.max.given && range.max.inclusive ? 1 : 0) << '\n';
    };
    for (const SettingsKeyRange& range : settingsKeyRanges()) write(range);
    for (const SettingsKeyRange& range : derivedParameterRanges()) write(range);
}

std::string valueProblem(const SettingsKeyRange& range, const std::string& rawValue,
                         long long runYears, bool oneLayer) {
    const std::string value = withoutCarriageReturn(rawValue);
    const std::string key = range.key;
    // Values of file keys and program-written keys are not tested here.
    if (range.writtenByProgram || range.kind == ValueKind::File) return std::string();
    if (range.kind == ValueKind::Text) {
        if (key == "RandomDraws" && value != "specified" && value != "fast") {
            return "is not a method of drawing random numbers";
        }
        return std::string();
    }
    double number = 0.0;
    if (range.kind == ValueKind::Integer) {
        bool negative = false;
        bool overflow = false;
        uint64_t magnitude = 0;
        if (!parseWhole(value, negative, magnitude, overflow)) return "is not a whole number";
        if (range.wideInteger) {
            // A negative seed may have a magnitude of up to 2^63, and a positive one anything that
            // fits in 64 unsigned bits. The table bounds are not consulted.
            if (overflow || (negative && magnitude > (uint64_t{1} << 63))) return "is out of range";
            return std::string();
        }
        // The negative side allows one more: -2147483648 passes, and 2147483648 does not.
        const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
        if (overflow || magnitude > limit) {
            return "is beyond the whole numbers the program holds (-2147483648 to 2147483647)";
        }
        // Converted to double for the bound tests; every 32-bit value is exact there.
        number = negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
    } else {
        if (!parseReal(value, number)) return "is not a number";
        if (!std::isfinite(number)) return "is not a finite number";
    }
    // The model tests come before the bounds because the table gives ChosenDemographicModel none.
    // With one layer, 21 to 23 get their own message and any other value outside 1 to 3 gets the
    // general one. With two layers any whole number passes.
    if (key == "ChosenDemographicModel" && oneLayer && number >= 21 && number <= 23) {
        return "is a two-population model, but DoublePopulationMode is not 1: set "
               "DoublePopulationMode=1 for two populations (ChosenDemographicModel 4, 5 and 6 "
               "then select models 21, 22 and 23), or choose model 1, 2 or 3";
    }
    if (key == "ChosenDemographicModel" && oneLayer && (number < 1 || number > 3)) {
        return "is not a model of one population (DoublePopulationMode is not 1): choose model "
               "1, 2 or 3, or set DoublePopulationMode=1 for the models of two populations";
    }
    if (below(number, range.min) || above(number, range.max)) return "is out of range";
    // A runYears of -1 means EndTime or GenerationTime did not read as a positive integer, and
    // only the min of 0 is then checked. For example, EndTime 100 and GenerationTime 25 give 2500,
    // so a CoastAdaptationDuration of 3000 is refused.
    if (range.maxIsRunYears && runYears >= 0 && number > static_cast<double>(runYears)) {
        return "is out of range: the run lasts EndTime × GenerationTime = " +
               std::to_string(runYears) + " years";
    }
    return std::string();
}

void checkSettingsValues(TSettings& settings) {
    long long endTime = 0;
    long long generationTime = 0;
    long long runYears = -1;
    if (readsAsPositiveInteger(settings, "EndTime", endTime) &&
        readsAsPositiveInteger(settings, "GenerationTime", generationTime)) {
        // Each factor is at most 2^31-1, so the product fits in long long.
        runYears = endTime * generationTime;
    }
    // NbDemePerCell comes from the last readParameters, so this check must follow the settings
    // read.
    const bool oneLayer = NbDemePerCell == 1;
    int problems = 0;
    // Every bad value is reported before the single throw, so the user sees all of them at once.
    // Keys missing from the table are not checked.
    for (const SettingsKeyRange& range : settingsKeyRanges()) {
        if (!settings.parameterExists(range.key)) continue;
        const std::string value = settings.getParameter(range.key, true).c_str();
        const std::string problem = valueProblem(range, value, runYears, oneLayer);
        if (problem.empty()) continue;
        ++problems;
        const int line = lastLineOf(settings, range.key);
        reportLine(std::string("ERROR: ") + range.key + "=" + withoutCarriageReturn(value) +
                   " in the settings file '" + settings.fileName.c_str() + "'" +
                   (line > 0 ? " (line " + std::to_string(line) + ")" : std::string()) + " " +
                   problem + takesText(range, problem) + ".");
    }
    if (problems == 0) return;
    // The count is spelled out, for example "holds 3 values", or "holds a value" for one.
    throw TException(
        my_string((std::string("The settings file '") + settings.fileName.c_str() + "' holds " +
                   (problems == 1 ? std::string("a value") : std::to_string(problems) + " values") +
                   " that cannot make a run: see the messages above. Nothing was "
                   "simulated.")
                      .c_str()));
}
