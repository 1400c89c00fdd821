#pragma once
// The reads of the backward pass: what one generation of a deme (a cell's
// layer) takes from the stored history. Two implementations answer them with
// the same values to the last bit: the plain reads of the StateDB, and the
// backward copy (backward_history.h), laid out so that one deme's counts of a
// generation sit together. The genetic run picks one when it starts; the
// genealogies call it once per generation for all their demes, never per
// value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "demography/state_db.h"

// One deme's counts at generation t.
struct DemeGenerationCounts {
    int32_t size;          // N at t
    int32_t previousSize;  // N at t - 1 (at t = 0, N at 0: there is no earlier generation)
    int32_t fromNorth, fromSouth, fromEast, fromWest;
    int32_t fromOtherLayer;  // migrants from the cell's other layer; 0 without one
};

// Which deme to read: the cell's history index (dbIndex) and the layer.
// withSize = 0 leaves counts.size as the caller set it (a size it already
// read one generation earlier as the previous size).
struct DemeRead {
    int32_t index;
    int32_t layer;
    int32_t withSize;
};

class HistoryReads {
  public:
    HistoryReads(const StateDB& database, bool betweenLayers)
        : database_(database), betweenLayers_(betweenLayers) {}
    virtual ~HistoryReads() = default;
    HistoryReads(const HistoryReads&) = delete;
    HistoryReads& operator=(const HistoryReads&) = delete;

    // The counts of demes[0 .. count) at generation t (0 <= t <= EndTime).
    virtual void readGeneration(int t, const DemeRead* demes, size_t count,
                                DemeGenerationCounts* counts) const = 0;
    // Memory held by these reads besides the history itself.
    virtual uint64_t bytesInUse() const = 0;

    // One deme, size included.
    DemeGenerationCounts read(int t, int index, int layer) const {
        const DemeRead deme{index, layer, 1};
        DemeGenerationCounts counts{};
        readGeneration(t, &deme, 1, &counts);
        return counts;
    }
    const StateDB& database() const { return database_; }
    // Whether fromOtherLayer is read (two layers kept and simulated).
    bool betweenLayers() const { return betweenLayers_; }

  protected:
    const StateDB& database_;
    const bool betweenLayers_;
};

// The reference: every value straight from the StateDB.
class PlainHistoryReads final : public HistoryReads {
  public:
    using HistoryReads::HistoryReads;
    void readGeneration(int t, const DemeRead* demes, size_t count,
                        DemeGenerationCounts* counts) const override;
    uint64_t bytesInUse() const override { return 0; }
};

// One deme's counts straight from the StateDB (what PlainHistoryReads does).
void readCountsFromDatabase(const StateDB& db, bool betweenLayers, int t, const DemeRead& deme,
                            DemeGenerationCounts& counts);

// The reads for the backward passes over db: the backward copy when db's
// forward pass is finished and the copy's allowance can be had, the plain
// reads otherwise (then the log says why, unless the history is still being
// written, as in hand-made worlds). betweenLayers: whether the
// genealogies read the migrants between layers.
std::unique_ptr<HistoryReads> chooseHistoryReads(const StateDB& db, bool betweenLayers);
