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
#include <cstring>
#include <memory>
#include <vector>

#include "history/state_db.h"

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

// A deme's decoded view of one chunk of 64 generations of the backward copy
// (backward_history.h): while a genealogy stays in the chunk, a generation's
// counts are one 8-byte load and a few shifts, the chunk's header being
// decoded once per deme and chunk rather than once per generation.
struct DemeChunkView {
    static constexpr int kSeries = 6;  // N, the four arrivals, the other layer's migrants
    static constexpr int32_t kNone = INT32_MIN;

    int32_t first = kNone;                // the chunk's first generation; kNone: no view
    uint32_t slotBits = 0;                // bits of one generation's slot (at most 56)
    const unsigned char* data = nullptr;  // the chunk's slots
    int32_t base[kSeries] = {};
    uint32_t mask[kSeries] = {};  // (1 << width) - 1 per series
    uint8_t width[kSeries] = {};

    // Whether the view serves generation t: t lies in the chunk and is not its
    // first generation, whose previous size lies in the chunk before.
    bool serves(int t) const {
        return static_cast<uint32_t>(t) - static_cast<uint32_t>(first) - 1u < 63u;
    }
    // The byte where the chunk's slot (0 .. 63) starts: its first load (and
    // what a prefetch asks for).
    const unsigned char* slotAddress(unsigned slot) const {
        return data + ((slot * slotBits) >> 3);
    }
    // The values of the chunk's slot (0 .. 63), in the order of kSeries.
    void readSlot(unsigned slot, int32_t* values) const {
        const unsigned bit = slot * slotBits;
        uint64_t word;
        std::memcpy(&word, slotAddress(slot), sizeof word);
        word >>= bit & 7;
        for (int k = 0; k < kSeries; ++k) {
            values[k] = static_cast<int32_t>(base[k] + static_cast<int64_t>(word & mask[k]));
            word >>= width[k];
        }
    }
    // The counts of generation t, which the view serves (size included).
    void read(int t, DemeGenerationCounts& counts) const {
        const auto slot = static_cast<unsigned>(t - first);
        int32_t values[kSeries];
        readSlot(slot, values);
        const unsigned before = (slot - 1) * slotBits;
        uint64_t previous;
        std::memcpy(&previous, slotAddress(slot - 1), sizeof previous);
        counts.size = values[0];
        counts.previousSize = static_cast<int32_t>(
            base[0] + static_cast<int64_t>((previous >> (before & 7)) & mask[0]));
        counts.fromNorth = values[1];
        counts.fromSouth = values[2];
        counts.fromEast = values[3];
        counts.fromWest = values[4];
        counts.fromOtherLayer = values[5];
    }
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
    // readGeneration, and the view of the chunk holding t for each deme
    // (of the chunk before when t opens its chunk: the next generation read
    // lies there), stored at *views[i]; the view serves no generation where
    // the chunk cannot be viewed (these reads have no chunks, or the chunk is
    // read from the history). Views stay right as long as these reads exist.
    virtual void readGenerationAndViews(int t, const DemeRead* demes, size_t count,
                                        DemeGenerationCounts* counts,
                                        DemeChunkView* const* views) const {
        readGeneration(t, demes, count, counts);
        for (size_t i = 0; i < count; ++i) *views[i] = DemeChunkView{};
    }
    // Asks for what renewing the view of deme (index, layer) at generation t
    // reads first, ahead of readGenerationAndViews; changes nothing read.
    virtual void prefetchView(int t, int index, int layer) const {
        (void)t;
        (void)index;
        (void)layer;
    }
    // Whether readGenerationAndViews gives views at all.
    virtual bool givesViews() const { return false; }
    // Memory held by these reads besides the history itself.
    virtual uint64_t bytesInUse() const = 0;
    // The genealogies of the run will trace at most this many lineages in
    // all (genes x chromosomes x simulations): a copy need not hold more
    // than they can read. Before the first read.
    virtual void expectLineages(uint64_t lineages) { (void)lineages; }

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
// The copy the forward pass made (StateDB::takeBackwardCopy) is taken first.
std::unique_ptr<HistoryReads> chooseHistoryReads(StateDB& db, bool betweenLayers);

// Before a forward pass over db (after restartWriting and setOutlook), for the
// genetic run that follows it, whose genealogies trace at most `lineages`
// lineages in all: has the forward pass make the backward copy as it writes,
// when those lineages can read every record the populations are expected to
// fill (by db's outlook: then the genealogies build nearly the whole copy
// anyway) and the copy fits what db's memory limit leaves beside the
// history's cap. Otherwise nothing is done (none is made for 0 lineages, a
// run without genetics), and the genetic run builds the copy as it reads.
void prepareBackwardCopy(StateDB& db, bool betweenLayers, uint64_t lineages);
