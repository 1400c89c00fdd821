#pragma once
// The RandomDraws setting: which of the two methods draws the run's random
// numbers, and the seed of the fast stream.

#include <cstdint>
#include <string>

#include "random/random_draws.h"

class TSettings;

// The method the settings ask for: RandomDraws absent or "specified", or
// "fast". Any other value is refused (TException naming the settings file,
// line, key and value). Under fast, a RandomSeed that is not a whole number
// between -2^63 and 2^64 - 1 is refused too.
RandomDrawMethod randomDrawMethodOf(TSettings& settings);

// The fast stream's seed given by RandomSeed: the integer itself, a negative
// one taken modulo 2^64 (two's complement), so that every seed the log prints
// gives back the same stream.
uint64_t fastSeedOfSetting(TSettings& settings);

// A seed from the clocks (wall clock, steady clock, processor time), mixed.
uint64_t fastSeedFromClocks();

// Chooses the run's method (setRandomDrawMethod) and, under fast, seeds the
// fast stream from RandomSeed or the clocks and reports the method and the
// seed on the console and in the log. Under specified it writes nothing.
void startRandomDraws(TSettings& settings);

// The method's line of the --check report.
std::string randomDrawsCheckLine();
