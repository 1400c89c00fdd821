/*
 * Builds the end-of-run message about genealogies that exceeded MaxNumGenerations, together with a
 * suggested new budget. guideGenerationBudget gives the guide value that the caller puts in
 * GenerationBudget, and unfinishedGenealogiesLine turns the count of unfinished genealogies into a
 * WARNING or ERROR line that ends with that advice.
 */
#include "geneticoutput/unfinished_genealogies.h"

#include <algorithm>
#include <climits>

namespace {

// Gives, for example, "1 genealogy" or "6 genealogies".
std::string counting(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A budget to try: the guide's value when it is above the one that failed,
// else ten times the failed one (recombining chromosomes may need more than
// the guide's value); never beyond an int.
std::string advice(const GenerationBudget& budget) {
    const std::string formula = "EndTime + TauValue + 10 x the ancestral population size";
    std::string text = "Raise MaxNumGenerations in '" + budget.settingsFile + "', e.g. to ";
    // For example, a budget of 1000 with a guide of 5000 suggests 5000, and a guide of 800
    // suggests 10000.
    if (budget.guide > budget.maxGenerations) {
        return text + std::to_string(std::min<int64_t>(budget.guide, INT_MAX)) + " (" + formula +
               ").";
    }
    // The 64-bit product avoids overflow, and the floor of 1 means a zero budget still suggests a
    // positive number.
    const int64_t tenTimes = std::max<int64_t>(10 * static_cast<int64_t>(budget.maxGenerations), 1);
    return text + std::to_string(std::min<int64_t>(tenTimes, INT_MAX)) +
           " (it is already at least " + formula + " = " + std::to_string(budget.guide) + ").";
}

}  // namespace

int64_t guideGenerationBudget(int endTime, int tauValue, int64_t ancestralSize) {
    // For example, EndTime 100, TauValue 50 and size 1000 give 10150. EndTime is not clamped.
    return static_cast<int64_t>(endTime) + std::max(tauValue, 0) +
           10 * std::max<int64_t>(ancestralSize, 0);
}

std::string unfinishedGenealogiesLine(int64_t unfinished, int chromosomes, int simulations,
                                      const GenerationBudget& budget) {
    if (unfinished <= 0) return "";
    const int64_t genealogies = static_cast<int64_t>(chromosomes) * simulations;
    const std::string counted = counting(genealogies, "genealogy", "genealogies") + " (" +
                                counting(chromosomes, "chromosome", "chromosomes") + " x " +
                                counting(simulations, "simulation", "simulations") + ")";
    const std::string within =
        " within MaxNumGenerations=" + std::to_string(budget.maxGenerations) + " generations";
    // The WARNING case applies when some genealogies were completed. Otherwise the line is the
    // ERROR case, worded for a single genealogy when there is only one.
    if (unfinished < genealogies) {
        return "WARNING: " + std::to_string(unfinished) + " of " + counted +
               " could not be completed" + within +
               ": those chromosomes have no data in the outputs of their simulations "
               "(vastrid2.log names each). " +
               advice(budget);
    }
    const std::string none = genealogies == 1
                                 ? "ERROR: the " + counted + " could not be completed"
                                 : "ERROR: none of the " + counted + " could be completed";
    return none + within + ": the genetic outputs hold no data. " + advice(budget);
}
