/*
 * Reads RandomDraws and RandomSeed and starts the run's random draws. startRandomDraws picks the
 * method. Under the fast method it takes the seed from RandomSeed or mixes one from three clocks,
 * seeds the fast stream, stores the seed and reports it. Bad values end in refuseSettingsValue,
 * which does not return. randomDrawsCheckLine reads the stored seed, so it gives the run's seed
 * only after startRandomDraws has run.
 */
#include "app/random_draw_setting.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/settings.h"
#include "foundations/exception.h"
#include "foundations/log.h"

namespace {

// The seed given to the fast stream, kept for randomDrawsCheckLine. It stays 0 under the specified
// method.
uint64_t fastSeedOfRun = 0;

// Marked noreturn so that callers such as randomDrawMethodOf need no return after it; this relies
// on refuseSettingsValue never returning.
[[noreturn]] void refuse(TSettings& settings, const char* key, const std::string& value,
                         const std::string& why) {
    refuseSettingsValue(settings, key, value, why);
}

// Whole decimal numbers only: an optional sign and digits, nothing else.
bool parseSeed(const std::string& text, uint64_t& seed) {
    // Empty text, a bare sign or any other character fails; e.g. '+42' gives 42, while '4.2' and '
    // 42' fail.
    if (text.empty()) return false;
    const bool negative = text[0] == '-';
    const size_t digitsFrom = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (digitsFrom == text.size()) return false;
    uint64_t magnitude = 0;
    for (size_t i = digitsFrom; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checks before multiplying that the next digit cannot overflow 64 bits, so the largest
        // value accepted is 18446744073709551615.
        if (magnitude > (UINT64_MAX - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // A negative seed may have a magnitude of up to 2^63. The unsigned 0 - magnitude wraps,
        // e.g. '-1' gives 18446744073709551615, which is the seed the log then prints.
        if (magnitude > (uint64_t{1} << 63)) return false;
        seed = 0 - magnitude;  // two's complement
    } else {
        seed = magnitude;
    }
    return true;
}

// Xor-shift and multiply steps spread each input bit over the whole 64-bit result.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

RandomDrawMethod randomDrawMethodOf(TSettings& settings) {
    // An absent key means the specified method; a present value must be exactly 'specified' or
    // 'fast'.
    if (!settings.parameterExists("RandomDraws")) return RandomDrawMethod::Specified;
    const std::string value = settings.getParameter("RandomDraws", true).c_str();
    if (value == "specified") return RandomDrawMethod::Specified;
    if (value == "fast") return RandomDrawMethod::Fast;
    refuse(settings, "RandomDraws", value,
           "is not a method of drawing random numbers: write RandomDraws=specified (the "
           "default, the stream of every earlier run) or RandomDraws=fast (the same "
           "distributions, drawn faster, other numbers).");
}

uint64_t fastSeedOfSetting(TSettings& settings) {
    const std::string value = settings.getParameter("RandomSeed", true).c_str();
    uint64_t seed = 0;
    if (!parseSeed(value, seed)) {
        refuse(settings, "RandomSeed", value,
               "is not a whole number the fast random draws can take as their seed: with "
               "RandomDraws=fast give an integer between -9223372036854775808 and "
               "18446744073709551615 (e.g. the seed a fast run's log gives).");
    }
    return seed;
}

uint64_t fastSeedFromClocks() {
    const uint64_t wall = static_cast<uint64_t>(
        std::chrono::system_clock::now().time_since_epoch().count());
    const uint64_t steady = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t processor = static_cast<uint64_t>(std::clock());
    // Each clock is folded in after the earlier ones are mixed, so two runs with the same
    // wall-clock reading can still differ through the steady clock or processor time.
    return mix(mix(mix(wall) ^ steady) ^ processor);
}

void startRandomDraws(TSettings& settings) {
    const RandomDrawMethod method = randomDrawMethodOf(settings);
    uint64_t seed = 0;
    if (method == RandomDrawMethod::Fast) {
        seed = settings.parameterExists("RandomSeed") ? fastSeedOfSetting(settings)
                                                      : fastSeedFromClocks();
    }
    // The method is set under both methods before the early return; the specified method takes no
    // seed.
    setRandomDrawMethod(method);
    if (method != RandomDrawMethod::Fast) return;
    fast_draws::seed(seed);
    fastSeedOfRun = seed;
    // Given back as RandomSeed, the seed repeats the run.
    reportLine("Random draws: fast (xoshiro256++), seed=" + std::to_string(seed) +
               (settings.parameterExists("RandomSeed") ? " (from RandomSeed)" : " (from the clocks)"));
}

std::string randomDrawsCheckLine() {
    if (randomDrawMethod() == RandomDrawMethod::Fast) {
        return "  random draws: fast (xoshiro256++), seed=" + std::to_string(fastSeedOfRun);
    }
    return "  random draws: specified (the classic stream)";
}
