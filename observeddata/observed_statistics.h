#pragma once
// vastrid2 --stats SETTINGS DATA [DATA ...] [--popmap FILE] [-o OUT]
//
// The summary statistics of the user's own data: the settings of the
// simulations (sample file, genetic parameter file, GenotypicData and the
// statistics keys) and one or more data files (project file .qdx, VCF,
// Genepop) that together give every data type of the genetic parameter file,
// each type in one file. Writes the header and one row of the table the
// simulations write (summarystats/statistics_table.h), computed the same way,
// with 0 in the `simulation` column, to OUT or by default to
// <genetic output base>_observed_stats.tsv (written under a temporary name and
// renamed). Simulates nothing.

#include <string>
#include <vector>

// The arguments after "--stats"; returns the exit status. Bad input raises TException.
int runObservedStatistics(const std::vector<std::string>& arguments);

// The usage line of the mode.
extern const char* const kObservedStatisticsUsage;
