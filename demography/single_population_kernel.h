#pragma once
// Models 1, 2 and 3 over the whole world, generation after generation, on
// flat arrays.
//
// World::IterateCells applies these models cell by cell to the cell objects:
// every generation it finds each cell's open neighbours again and divides by
// their frictions, although these change only with K, F or adaptation. The
// kernel computes exactly what IterateCells computes under models 1 to 3 (the
// same float and double operations in the same order, the same random draws in
// the same order, the same history values, the same messages and errors; under
// the fast draws, model 3 draws its populations eight cells at a time from eight
// lane streams, from which the cell-by-cell model draws the same numbers), but
// keeps the populations, remainders and balances in arrays indexed by dbIndex
// and the open neighbours and their shares computed once.
//
// A generation runs in two passes per layer. The first grows every cell and
// keeps what it sends each way (model 1: eight or four cells at a time in
// SIMD lanes, model_one_lanes.h, with the one-cell step wherever a value
// leaves the lanes' range). The second (single_population_settle.cpp) has
// each cell gather what its neighbours sent it: its arrivals are stored in its
// own history entries, one sequential row per series, and its balance is its
// arrivals less its emigrants. The cell-by-cell models instead add each
// cell's emigrants to its neighbours' balances in list order, each sum
// saturated; the sums agree whenever no partial sum can leave the int range,
// and the kernel takes the list order otherwise (a cell's sums near the
// limit, a 16-bit overflow that stops the run midway, neighbours that are not
// mutual).
//
// While the kernel holds the cells (from the first iterate() after a load to
// release()), their populations, remainders and balances are the kernel's
// and the cell objects are out of date. The generation loop therefore
// releases the kernel before every step that reads or changes the cells (a
// climate or sea-level update, a conversion-table change, the end of coastal
// adaptation, a source launch, another model) and at its end; the next
// iterate() loads everything again, K, F and adaptation included.

#include <cstdint>
#include <string>
#include <vector>

#include "demography/model_one_lanes.h"
#include "demography/model_parameters.h"
#include "history/state_db.h"

class cell;
class TSettings;

class SinglePopulationKernel {
  public:
    SinglePopulationKernel(const std::vector<cell*>& landCells, StateDB& history, int layers);
    ~SinglePopulationKernel();
    SinglePopulationKernel(const SinglePopulationKernel&) = delete;
    SinglePopulationKernel& operator=(const SinglePopulationKernel&) = delete;

    // One generation (cell::_Current_time) of model 1, 2 or 3, as
    // World::IterateCells computes it: every layer's growth and emigration,
    // then every layer's balances added and the new sizes stored. The rates
    // are read from the settings when the first occupied cell needs them.
    void iterate(TSettings& settings, int model);
    // The models the kernel computes.
    static bool runs(int model);
    // Hands the populations, remainders and balances back to the cells and
    // forgets what it derived from K, F and adaptation. Nothing when it holds
    // nothing.
    void release();

    // Switch for the tests that compare the kernel with the cell-by-cell
    // models (default on): off, the generation loop uses IterateCells alone.
    static bool enabled;
    // The widest lanes model 1 may use (default: eight cells where the
    // processor has AVX2, else four); the tests compare every choice.
    enum Lanes { kOneCell = 0, kFourCellLanes = 1, kEightCellLanes = 2 };
    static int lanes;

  private:
    struct Layer {
        std::vector<int32_t> size;       // _N_POP
        std::vector<int32_t> balance;    // BilanMigr
        std::vector<int32_t> capacity;   // K
        std::vector<float> remainder;    // growthRemainder
        std::vector<float> rateOverK;    // growth rate / K, for rateOverKOf_
        // Per direction d (north, west, south, east) an array of the cells,
        // at d x cells: the remainders N, W, S, E.
        std::vector<float> accumulator;
        // Likewise, 0 when closed: model 1: p_d; models 2 and 3: the
        // probabilities of their successive binomial draws.
        std::vector<float> share;
        std::vector<uint8_t> openMask;   // bit d set: direction d can be entered
        // Model 3: per category c of the emigrants' parts (the directions, then
        // the part that stays) an array of the cells and kLanes 0s, at
        // c x (cells + kLanes): what model_steps::unconditionalShares gives
        // the cell (0 everywhere for a cell with no open direction).
        std::vector<double> partShare;
        // The emigrants each cell sends each way this generation, per
        // direction an array of the cells and a 0 (what nobody sends), at
        // sentIndex(d, i).
        std::vector<int32_t> sent;
        bool balancesClear = false;  // every balance is 0
    };

    // The arrival series of a cell, in the order of incoming_, and the slot
    // there of the series that emigrants in direction d (north, west, south,
    // east) enter: emigrants to the north are the immigrants from the south
    // of the north neighbour, and so on.
    static constexpr HistorySeries kArrivalSeries[4] = {kSeriesFromNorth, kSeriesFromSouth,
                                                        kSeriesFromEast, kSeriesFromWest};
    static size_t arrivalSlot(int direction) {
        constexpr size_t kSlotOf[4] = {1, 2, 0, 3};
        return kSlotOf[direction];
    }
    static int arrivalBlock(int layer, int direction) {
        return StateDB::seriesBlock(layer, kArrivalSeries[arrivalSlot(direction)]);
    }
    [[noreturn]] void stopAtArrivalOverflow(int layer, int generation, size_t i);
    void scatterInListOrder(int layer, int generation, size_t end);
    void findSenders();
    size_t sentIndex(int direction, size_t i) const {
        return static_cast<size_t>(direction) * (cells_.size() + 1) + i;
    }
    [[noreturn]] static void internalError(const std::string& what);
    // The staged row of a series at a generation (an internal error when it is
    // no longer staged).
    // fillsEveryCell: the caller stores every cell of the row before it is read.
    int32_t* stagedRowOf(int block, int generation, bool fillsEveryCell = false) const;
    // The same for a row its writer fills whole, or in 16-bit mode zeroes
    // from the cell where a value that does not fit stops the run: never zeroed.
    int32_t* rowToFillOf(int block, int generation) const;
    void load();
    // Reads the generation's rates, called at its first occupied cell (as the
    // cell loop does), and readies the rate-over-K arrays for them.
    void readRates(TSettings& settings, TModelParameters& parameters, bool& parametersRead);
    // Computes the rate-over-K arrays for this growth rate unless they are.
    void useGrowthRate(float growthRate);
    bool grow(Layer& layer, size_t i, TSettings& settings, TModelParameters& parameters,
              bool& parametersRead, int& n);
    // Keeps what cell i sends each way for settle(); in 16-bit mode stops the
    // run at a value the history cannot hold.
    void keepSent(int layer, size_t i, int generation, const int (&sent)[4]);
    // The emigrants of a cell of models 2 and 3 of size n, split over its open
    // directions (drawEmigrants).
    template <class Draws>
    void drawEmigrantsOf(const Layer& layer, size_t i, int n, float migrationRate,
                         bool stochastic, int (&sent)[4]) const;
    template <class EmigrateCell>
    void stepCell(int layer, size_t i, int generation, TSettings& settings,
                  TModelParameters& parameters, bool& parametersRead, EmigrateCell& emigrateCell);
    template <class EmigrateCell>
    void forEachCell(int layer, int generation, TSettings& settings,
                     TModelParameters& parameters, bool& parametersRead,
                     EmigrateCell emigrateCell);
    void emigrate(int layer, int generation, TSettings& settings, TModelParameters& parameters,
                  bool& parametersRead);
    template <class Draws>
    void emigrateByDraws(int layer, int generation, TSettings& settings,
                         TModelParameters& parameters, bool& parametersRead, bool stochastic);
    void emigrateByLanes(int layer, int generation, TSettings& settings,
                         TModelParameters& parameters, bool& parametersRead);
    using EmigrateByDraws = void (SinglePopulationKernel::*)(int, int, TSettings&,
                                                             TModelParameters&, bool&, bool);
    static void moveBalances(int32_t* balance, size_t i, const int32_t* around, unsigned open,
                             const int (&sent)[4]);
    void settle(int layer, int generation);
    void settleInListOrder(int layer, int generation);
    void settleByGathering(int layer, int generation);
    void addBalance(int layer, size_t i, int32_t balance);
    int32_t balanceInListOrder(int layer, size_t i) const;
    void leavePendingBalances(int layer, int generation, size_t from);
    // Writes a value into a staged row of the history, with the 16-bit check
    // a store makes.
    void stage(int32_t* row, int block, int generation, int index, int value) const {
        history_.checkShortValue(block, generation, index, value);
        row[index] = value;
    }

    const std::vector<cell*>& cells_;
    StateDB& history_;
    int layers_;
    // Models 2 and 3 with the run's draw method, chosen when the kernel is made.
    EmigrateByDraws emigrateByDraws_;
    bool holding_ = false;
    int model_ = 1;  // the model the open neighbours were found for
    // Orthogonal neighbours by dbIndex, 4 per cell in the order north, west,
    // south, east; -1 where there is none.
    std::vector<int32_t> neighbours_;
    std::vector<uint32_t> incoming_;
    // Per group of eight cells, the senders that lie side by side (a load
    // instead of a gather in the eight-cell settle).
    std::vector<model_one_lanes::EightSenders> eightSenders_;
    bool gatherable_ = false;     // one sender per arrival series of every cell
    Layer layer_[2];
    float rateOverKOf_ = 0.0f;  // growth rate the rateOverK arrays were computed for
    bool rateOverKValid_ = false;
};
