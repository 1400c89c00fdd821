#pragma once
// The settings keys the program knows: every key of the user guide's settings
// tables and the keys the program writes into the store itself. A new key is
// added here (and to the guide: a test checks that every key of the guide's
// tables is known).

#include <string>
#include <vector>

const std::vector<std::string>& knownSettingsKeys();
bool isKnownSettingsKey(const std::string& key);
// The known key with the fewest single-character edits (insertions, deletions,
// substitutions) from key; the first in the list on a tie.
std::string closestKnownSettingsKey(const std::string& key);
// Levenshtein distance between two texts.
size_t editDistance(const std::string& a, const std::string& b);
