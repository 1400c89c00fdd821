#pragma once
// The end-of-run word on genealogies that ran out of their generation budget
// (MaxNumGenerations): how many of the run's chromosomes x simulations, and a
// budget to try instead.

#include <cstdint>
#include <string>

struct GenerationBudget {
    int maxGenerations = 0;    // MaxNumGenerations of the run
    int64_t guide = 0;         // guideGenerationBudget of the run
    std::string settingsFile;  // where MaxNumGenerations is set
};

// EndTime + TauValue + 10 x the ancestral population size (a negative TauValue
// or size counts as 0).
int64_t guideGenerationBudget(int endTime, int tauValue, int64_t ancestralSize);

// The line to report when `unfinished` of the chromosomes x simulations
// genealogies could not be completed; empty when none. It begins with
// "ERROR: " when not one genealogy was completed (the outputs then hold no
// genetic data), with "WARNING: " otherwise.
std::string unfinishedGenealogiesLine(int64_t unfinished, int chromosomes, int simulations,
                                      const GenerationBudget& budget);
