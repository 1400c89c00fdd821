// K and F of every cell following the climate of the moment, between their
// present and their glacial values, and when the generation loop updates them.

#include <cstdint>
#include <sstream>
#include <string>

#include "app/world.h"
#include "demography/cell.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "landscape/climate.h"
#include "landscape/conversion_tables.h"
#include "landscape/grid_header.h"

namespace {

// The climate series value at this time is the denominator of the ratio that weights glacial
// against present values; refuseCapacity prints its negation as years BP.
constexpr int32_t kReferenceTime = -66600;
// The friction of every cell when no friction rule is configured (as the build
// sets it): the climate then leaves friction alone, since there is no table
// to scale.
constexpr float kFrictionWithoutChoice = 0.5f;

// Adds the report prefix and throws TException. Being [[noreturn]], it lets the checks below stop
// without a following return.
[[noreturn]] void internalError(const std::string& what) {
    throw TException(my_string(("internal error, please report: " + what).c_str()));
}

// Refuses a layer outside [0, NbDemePerCell) or one whose K or F table is absent or shorter than
// kVegetationClassCount, so any class 0..kMaxVegetationClass can index both tables. For example,
// layer 1 with a Veg2K of size 1 needs 2 and throws.
void checkLayer(const World& world, const int& layer) {
    const size_t needed = static_cast<size_t>(layer) + 1;
    if (layer < 0 || layer >= NbDemePerCell || world.tables.Veg2K.size() < needed ||
        world.tables.Veg2F.size() < needed ||
        world.tables.Veg2K[static_cast<size_t>(layer)].size() <
            static_cast<size_t>(kVegetationClassCount) ||
        world.tables.Veg2F[static_cast<size_t>(layer)].size() <
            static_cast<size_t>(kVegetationClassCount)) {
        internalError("the climate update of layer " + std::to_string(layer) +
                      " has no conversion tables");
    }
}

// Row-major index into the nrows x ncols matrices: row 2, column 3 of a 10-column grid gives 23.
// Both factors are widened to size_t first, so the product cannot overflow int.
size_t positionOf(const cell& land, int columns) {
    return static_cast<size_t>(land.row) * static_cast<size_t>(columns) +
           static_cast<size_t>(land.column);
}

// Reached only when the interpolated capacity cannot be stored as an int32_t. The message names
// the year, ratio, climate file, cell and layer.
[[noreturn]] void refuseCapacity(World& world, const cell& land, int layer, float capacity,
                                 float ratio) {
    std::ostringstream text;
    text << "The climate of year " << cell::_Current_RealBP_time << " (ratio " << ratio
         << " to the value at " << -kReferenceTime << " years BP in the climate file '"
         << world.Settings.getParameter("VostokFile", false).c_str()
         << "', VostokFile) gives the cell at row " << land.row << ", column " << land.column
         << " the carrying capacity " << capacity << " in layer " << layer
         << ", outside the range of a capacity";
    throw TException(my_string(text.str().c_str()));
}

}  // namespace

// Fills climateKMatrix and climateFMatrix for one layer without touching the cells. The two Update
// methods below then copy them into the cells. Returns 1 or throws.
int World::GenerateVostokIntermediateData(const int& layer) {
    checkLayer(*this, layer);
    const bool hasChoice = Settings.parameterExists("FrictionChoice");
    const int frictionChoice = Settings.getIntParameter("FrictionChoice", false);
    // At ratio 1 a cell takes its glacial K, and at ratio 0 its present K. For example, present K
    // 100, glacial K 40 and ratio 0.5 give 100 + (40 - 100) * 0.5 = 70.
    const float ratio = climateSeries[cell::_Current_RealBP_time] / climateSeries[kReferenceTime];

    const std::vector<int>& capacityTable = tables.Veg2K[static_cast<size_t>(layer)];
    const std::vector<float>& frictionTable = tables.Veg2F[static_cast<size_t>(layer)];
    // The roughness matrix is needed, and size-checked, only under FrictionChoice 1 or 2.
    const bool usesRoughness = hasChoice && (frictionChoice == 1 || frictionChoice == 2);
    const size_t positions = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    // The matrices must match the grid, so every position computed below is in range.
    if (climateKMatrix.size() != positions || climateFMatrix.size() != positions ||
        (usesRoughness && grid.roughnessMatrix.size() != positions)) {
        internalError("the climate update runs without its matrices");
    }

    // Only land cells are written; the other matrix entries keep what they held.
    for (const cell* land : grid.landCells) {
        const size_t at = positionOf(*land, ncols);
        const int glacialClass = land->lgmVegetation;
        const int presentClass = land->presentVegetation;
        // A present class of NO_LAND marks land found only in the glacial map; such a cell takes
        // its glacial K and unscaled glacial F.
        const bool glacialOnly = presentClass == NO_LAND;
        // The present class is range-checked only when the cell has one, since NO_LAND is outside
        // the table range.
        if (glacialClass < 0 || glacialClass > kMaxVegetationClass ||
            (!glacialOnly && (presentClass < 0 || presentClass > kMaxVegetationClass))) {
            internalError("a vegetation class outside the tables reached the climate update");
        }
        const int32_t glacialK = capacityTable[static_cast<size_t>(glacialClass)];
        const float glacialF = frictionTable[static_cast<size_t>(glacialClass)];
        const float roughness = usesRoughness ? grid.roughnessMatrix[at] : 0.0f;

        // Friction scales the glacial value alone, not the present one; land
        // only in the glacial map takes its glacial value as it is.
        const float glacialShare = glacialOnly ? glacialF : ratio * glacialF;
        // Used when the settings have no FrictionChoice key at all; any FrictionChoice other than
        // 1 or 2 takes the glacial share.
        float friction = kFrictionWithoutChoice;
        if (hasChoice) {
            if (frictionChoice == 1) {
                friction = roughness;
            } else if (frictionChoice == 2) {
                // For example, a glacial share of 0.4 and a roughness of 0.8 give 0.6.
                friction = (glacialShare + roughness) * 0.5f;
            } else {
                friction = glacialShare;
            }
        }
        climateFMatrix[at] = friction;

        if (glacialOnly) {
            climateKMatrix[at] = glacialK;
            continue;
        }
        const int32_t presentK = capacityTable[static_cast<size_t>(presentClass)];
        // The difference is taken in int64_t, so two int32_t capacities far apart cannot overflow
        // before the conversion to float.
        const float difference =
            static_cast<float>(static_cast<int64_t>(glacialK) - static_cast<int64_t>(presentK));
        const float capacity = static_cast<float>(presentK) + difference * ratio;
        // Accepts exactly the values whose truncation fits an int32_t. A NaN fails both
        // comparisons and is refused as well.
        if (!(static_cast<double>(capacity) > -2147483649.0 &&
              static_cast<double>(capacity) < 2147483648.0)) {
            refuseCapacity(*this, *land, layer, capacity, ratio);
        }
        // Truncation toward zero: 70.9 becomes 70 and -3.7 becomes -3.
        climateKMatrix[at] = static_cast<int32_t>(capacity);
    }
    return 1;
}

// Must follow GenerateVostokIntermediateData for the same layer; otherwise cells take whatever the
// matrix last held.
int World::UpdateGlobalKWithVostokIntermediate(const int& layer) {
    checkLayer(*this, layer);
    for (cell* land : grid.landCells) {
        land->states[layer].K = climateKMatrix[positionOf(*land, ncols)];
    }
    return 1;
}

// Like the K copy, this must follow the generation for the same layer.
int World::UpdateGlobalFWithVostokIntermediate(const int& layer) {
    checkLayer(*this, layer);
    for (cell* land : grid.landCells) {
        land->states[layer].F = climateFMatrix[positionOf(*land, ncols)];
    }
    return 1;
}

// Sets K and F of every layer from the climate of the current time. Unlike the step in the loop,
// it computes no sea level and applies no coast or river factors.
void World::applyClimateAtSimulationStart() {
    AOS << " GenerateVostok (before) at time" << cell::_Current_RealBP_time << std::endl;
    for (int layer = 0; layer < NbDemePerCell; ++layer) {
        GenerateVostokIntermediateData(layer);
        UpdateGlobalKWithVostokIntermediate(layer);
        UpdateGlobalFWithVostokIntermediate(layer);
    }
    AOS << " GenerateVostok (after)" << std::endl;
}

// Due once the years counted after this generation reach DynamicVegetationChangeTime. For example,
// with a setting of 100 and a generation time of 25, a count of 75 is due.
bool World::climateStepDue(int yearsSinceUpdate, int generationTime) {
    return yearsSinceUpdate + generationTime >=
           Settings.getIntParameter("DynamicVegetationChangeTime", false);
}

// The count grows on every call. When a step is due, the sea level comes first, then each layer is
// regenerated and its coast and river factors reapplied. The count is then reset to 0, so years
// beyond the threshold are dropped: 90 + 25 = 115 resets to 0, not 15.
void World::applyClimateAndSeaLevelStep(int& yearsSinceUpdate, const int& generationTime) {
    const bool due = climateStepDue(yearsSinceUpdate, generationTime);
    yearsSinceUpdate += generationTime;
    if (!due) return;
    ComputeSeaLevelChanges();
    for (int layer = 0; layer < NbDemePerCell; ++layer) {
        GenerateVostokIntermediateData(layer);
        UpdateGlobalKWithVostokIntermediate(layer);
        UpdateGlobalFWithVostokIntermediate(layer);
        // Their failure is logged by them and does not stop the step.
        SetKandFValuesForCoast(layer);
        SetKandFValuesForRiver(layer);
    }
    yearsSinceUpdate = 0;
}
