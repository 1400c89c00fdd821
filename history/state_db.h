#pragma once
// The demographic history: for every land cell, layer and generation 0..EndTime,
// the population size and the immigrants that came from each orthogonal
// neighbour, plus (with two layers) the migrants between the layers of a cell.
//
// Layout. There are 5 series per layer, then the between-layer series. The
// forward pass writes one generation of the whole world after the other into
// a dense staging ring of 64 generations ([series][generation % 64][cell]), so
// its stores stay sequential and touch the same memory again and again. When
// a store reaches the generation after the ring, the ring's 64 generations of
// every series are packed (packed_history.h: per cell a base and just enough
// bits for its 64 values) and the ring starts afresh. Its generations still
// hold the packed values then, marked stale: they read 0, and a generation is
// zeroed only when a store or stagedRow first reaches it, or not at all for
// a writer that fills it whole (rowToFill). Zeroing the whole ring after each
// packing would write it back to memory once more, the ring being too large
// for the cache at 0.25 degree. Every value is exact,
// reads of packed, staged and not yet written (0) generations are O(1), and a
// cell's consecutive generations sit together for the backward pass.
// finishWriting packs the last, partial ring once the forward pass is over.
// Stores into generations already packed are rare (hand-made histories): a
// value that fits the cell's packed range is written in place, otherwise the
// row of that series and chunk is packed again.
//
// AllowShortIntForNumberOfIndividuals = 1 (16-bit mode) keeps its meaning: a
// value outside -32768..32767 stops the run rather than being wrapped. It no
// longer changes the memory, which the packing already saves.
//
// StateOfDemes is the entry of one cell; StatesOfCell (one layer of a cell) and
// TimeStoFull (one series of a cell) are light views handed out by value.
// Nothing on the read/write path checks bounds (debug builds assert).

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "history/history_outlook.h"
#include "history/history_spill.h"
#include "history/packed_history.h"

class BackwardHistory;
class cell;
class StateDB;
class StateOfDemes;
class World;

// The series kept per cell and layer, in the order of a StatesOfCell.
enum HistorySeries : int {
    kSeriesN = 0,
    kSeriesFromNorth = 1,
    kSeriesFromSouth = 2,
    kSeriesFromEast = 3,
    kSeriesFromWest = 4,
};
constexpr int kSeriesPerLayer = 5;
constexpr int kMaxHistoryLayers = 2;
// 5 series per layer plus L * (L - 1) between-layer series.
constexpr int kMaxHistoryBlocks =
    kSeriesPerLayer * kMaxHistoryLayers + kMaxHistoryLayers * (kMaxHistoryLayers - 1);

// Zero-initialised storage (the staging ring of the history). Large blocks are mapped 2 MiB aligned and advised for transparent huge
// pages: the first touch of fresh memory, page by 4 KiB page, otherwise costs
// more than the forward loop's stores into it.
class HistoryBlock {
public:
    // Allocates valueCount zeroed values of 2 or 4 bytes; false when the memory
    // cannot be had (the caller has already checked that the size fits size_t).
    bool allocate(size_t valueCount, bool shortMode);
    void release() { storage_.reset(); }
    int32_t* values32() const { return static_cast<int32_t*>(storage_.get()); }
    int16_t* values16() const { return static_cast<int16_t*>(storage_.get()); }

private:
    // Unmaps a mapped block (mappedBytes > 0), frees a calloc'ed one.
    struct Release {
        Release() noexcept : mappedBytes(0) {}
        explicit Release(size_t bytes) noexcept : mappedBytes(bytes) {}
        void operator()(void* memory) const;
        size_t mappedBytes;
    };
    std::unique_ptr<void, Release> storage_;
};

// One series of one cell: entry t is generation t.
class TimeStoFull {
public:
    TimeStoFull(StateDB* database, int block, int index)
        : database_(database), block_(block), index_(index) {}

    // Allocates a zeroed block of valueCount values. Returns 1, or 0 after
    // writing the log line when the memory cannot be had.
    static int AllocateTimeStoFullMemory(HistoryBlock& block, const uint64_t& valueCount,
                                         bool shortMode);

    // Entry t := value (t in 0..EndTime, unchecked). In 16-bit mode a value
    // outside -32768..32767 raises a TException naming the cell.
    inline void AddFast(const int& value, const int& t);
    inline int value(const int& t) const;
    // Number of entries, EndTime + 1.
    inline int size() const;
    inline bool shortMode() const;

private:
    StateDB* database_;
    int block_;
    int index_;
};

// The five series of one cell and layer.
class StatesOfCell {
public:
    StatesOfCell(StateDB* database, int layer, int index)
        : database_(database), layer_(layer), index_(index) {}

    TimeStoFull series(HistorySeries which) const {
        return TimeStoFull(database_, layer_ * kSeriesPerLayer + which, index_);
    }
    TimeStoFull N() const { return series(kSeriesN); }
    TimeStoFull fromNorth() const { return series(kSeriesFromNorth); }
    TimeStoFull fromSouth() const { return series(kSeriesFromSouth); }
    TimeStoFull fromEast() const { return series(kSeriesFromEast); }
    TimeStoFull fromWest() const { return series(kSeriesFromWest); }

private:
    StateDB* database_;
    int layer_;
    int index_;
};

// The history of one land cell.
class StateOfDemes {
public:
    StateOfDemes() = default;
    virtual ~StateOfDemes() = default;

    StatesOfCell states(int layer) const { return StatesOfCell(database, layer, index); }
    // Direct read of one series (what the cell queries use).
    inline int value(HistorySeries which, int layer, int t) const;

    // Migrants from layer i to layer j at generation t. i = j writes the log line
    // and stores nothing (reads 0); with one layer nothing is kept.
    void set_migrBetweenDemes(const int& i, const int& j, const int& value, const int& t);
    int get_migrBetweenDemes(const int& i, const int& j, const int& t) const;

    int column = -1;  // grid position, stored with the initial densities
    int row = -1;
    cell* ownerCell = nullptr;
    StateDB* database = nullptr;
    int index = 0;  // the cell's dbIndex
};

class StateDB {
public:
    // capacity and growth size the list of entries of a world whose size is not
    // known yet; rows and columns are the world's.
    StateDB(World* owner, int capacity, int growth, int rows, int columns);
    StateDB(const StateDB&) = delete;
    StateDB& operator=(const StateDB&) = delete;
    virtual ~StateDB();

    // One entry per cell, in list order: the cell's dbIndex becomes its position
    // and its history the entry. Drops any previous entries and history.
    void createEntries(const std::vector<cell*>& cells, int layers);
    // Sizes every series for generations 0..endTime, all 0, in the mode the
    // owner's settings choose (32-bit without an owner), under the memory
    // limit of its settings (HistoryMemoryLimit, HistoryFolder). Returns 1;
    // raises TOutOfMemory when the history can fit neither in memory nor on
    // disk (nothing is kept then).
    int AllocateTimeStoFull(const int& endTime);
    // At most limitBytes of memory for the packed rows, the ring and their
    // tables; the rows beyond it go to a file in folder (origin names the
    // limit in the messages). Set before allocateHistory; no limit by default.
    void setMemoryLimit(uint64_t limitBytes, const std::string& folder, const std::string& origin);
    uint64_t memoryLimit() const { return memoryLimit_; }
    // What the history is expected to take (set by the world before the
    // first generation). It then keeps at most that with a margin in memory,
    // below the limit: the rest goes to the file as past the limit, or stays
    // in memory when no file can be had.
    void setOutlook(HistoryOutlook outlook);
    const HistoryOutlook& outlook() const { return outlook_; }
    // The most the history keeps in memory: the limit or the expected size
    // with its margin, whichever is smaller.
    uint64_t memoryCap() const { return expectedCap_ < memoryLimit_ ? expectedCap_ : memoryLimit_; }
    // An address-space limit: what it leaves (the spill file is mapped, so
    // the history counts towards it whole) and its description.
    void setAddressSpaceRoom(uint64_t bytes, const std::string& what) {
        addressSpaceRoom_ = bytes;
        addressSpaceWhat_ = what;
    }
    // The same with the mode given.
    void allocateHistory(int endTime, bool shortMode);
    // createEntries + allocateHistory: a database for hand-made cells.
    void buildFor(const std::vector<cell*>& cells, int layers, int endTime, bool shortMode);

    // Emigrants of c at generation t become the immigrants of its neighbours:
    // toNorth in the north neighbour's from-south series, and so on.
    void setMigrationRArrive(const int& t, cell* c, const int& layer, const int& toNorth,
                             const int& toSouth, const int& toEast, const int& toWest);
    // Migrants from layer i to layer j of c at generation t; nothing for a null cell.
    void setMigrationRArrive_BetweenDemes(const int& t, cell* c, const int& i, const int& j,
                                          const int& value);

    // Memory the history keeps whatever goes to disk: the staging ring, the
    // packing's working row, the row table and the zero row.
    static uint64_t residentHistoryBytes(uint64_t numberOfCells, int layers, int endTime);
    // The most the packed rows can take, every value in 32 bits (16 in
    // 16-bit mode) with its headers: the bound of memory and disk together.
    static uint64_t widestRowsBytes(uint64_t numberOfCells, int layers, int endTime,
                                    bool shortMode);
    // Bytes a dense history (every value in 4 bytes, or 2 in 16-bit mode)
    // would take for that many cells, the figure the packing is measured
    // against; UINT64_MAX when the count does not even fit 64 bits.
    static uint64_t historyBytes(uint64_t numberOfCells, int layers, int endTime, bool shortMode);
    // Bytes the packed history needs whatever its values: the row table, a
    // header per cell of every row, the staging ring; UINT64_MAX when the
    // count does not fit 64 bits.
    static uint64_t leastHistoryBytes(uint64_t numberOfCells, int layers, int endTime);

    // Empties the history (every value 0) for a new forward pass.
    void restartWriting();
    // Packs the generations still in the staging ring and releases it; later
    // stores still work (into the packed rows).
    void finishWriting();
    // The backward copy for the genealogies, made as the forward pass writes
    // (backward_history.h): each chunk of generations is copied from the
    // staging ring when it is packed. Given after restartWriting, once the
    // copy is built (its headers and address space set aside) within the
    // memory the history leaves under its limit (memoryCap() when given).
    // Dropped when the forward pass restarts, when a store reaches
    // generations already packed, or when the history's cap grows past the
    // one it was made under.
    void copyWhileWriting(std::unique_ptr<BackwardHistory> copy, bool betweenLayers);
    // The copy made by the finished forward pass for genealogies that read
    // the migrants between layers or not (betweenLayers), null when there is
    // none or it was made for the other reading; the history no longer holds it.
    std::unique_ptr<BackwardHistory> takeBackwardCopy(bool betweenLayers);
    // Memory held by the copy being made (not in bytesInUse()).
    uint64_t backwardCopyBytes() const;
    // Memory held now: packed rows, their table and the staging ring.
    uint64_t bytesInUse() const;
    // Bytes of the rows written to disk (the spill file), and the most so far.
    uint64_t bytesOnDisk() const { return spill_ ? spill_->bytesOnDisk() : 0; }
    uint64_t peakBytesOnDisk() const { return peakDiskBytes_; }
    // Largest bytesInUse() since the history was allocated.
    uint64_t peakBytesInUse() const { return peakBytes_; }

    int numberOfEntries() const { return static_cast<int>(entries_.size()); }
    StateOfDemes& entry(int i) { return entries_[static_cast<size_t>(i)]; }
    int layers() const { return layers_; }
    int endTime() const { return generations_ - 1; }
    int generations() const { return generations_; }
    bool shortMode() const { return shortMode_; }
    bool allocated() const { return allocated_; }
    // The forward pass is over (finishWriting) and nothing is staged: what
    // the backward copy of the history needs before it is built.
    bool writingFinished() const { return allocated_ && ringSlots_ == 0; }

    // Raw access for the views: block from seriesBlock / betweenLayersBlock,
    // index the cell's dbIndex.
    static int seriesBlock(int layer, HistorySeries which) {
        return layer * kSeriesPerLayer + which;
    }
    // Block of the migrants from layer i to layer j (i != j).
    int betweenLayersBlock(int i, int j) const {
        const int k = j > i ? j + i * (layers_ - 1) - 1 : j + i * (layers_ - 1);
        return kSeriesPerLayer * layers_ + k;
    }
    inline int read(int block, int t, int index) const;
    // The values of cell index at the 64 generations of one chunk (from
    // chunk * 64), as read() gives them; a slot past EndTime reads 0. Once the
    // writing is finished the cell's packed values are decoded in one pass.
    void readCellChunk(int block, int chunk, int index, int32_t* out) const;
    inline void store(int block, int t, int index, int value);
    // The staged values of one series at generation t, numberOfEntries() of
    // them indexed by dbIndex, for a writer that fills a whole generation in
    // place (values written there are what store() would have kept). Moves
    // the staging ring on when t lies past it, as a store would; null when t
    // is no longer staged (packed already, or the writing is finished).
    int32_t* stagedRow(int block, int t);
    // The same for a writer that stores every cell of the row before anything
    // reads it: the row may still hold the stale values of 64 generations
    // earlier, which it overwrites (an error that stops the run halfway may
    // leave some of them; the history is not read after it).
    int32_t* rowToFill(int block, int t);
    // First generation whose value is above 0 in the series of one cell, or -1:
    // the packed chunks in which the cell never exceeds 0 are skipped whole.
    int firstGenerationAboveZero(int block, int index) const;
    // The 16-bit check of store(), for writers of staged rows: raises the
    // error a store of that value would raise.
    void checkShortValue(int block, int t, int index, int value) const {
        if (shortMode_ && (value < INT16_MIN || value > INT16_MAX)) {
            reportShortOverflow(block, t, index, value);
        }
    }

    World* owner;
    int rows;
    int columns;

private:
    size_t rowOf(int block, int chunk) const {
        return static_cast<size_t>(block) * static_cast<size_t>(chunks_) +
               static_cast<size_t>(chunk);
    }
    void checkAccess(int block, int t, int index) const {
        assert(allocated_ && block >= 0 && block < numberOfBlocks_);
        assert(t >= 0 && t < generations_);
        assert(index >= 0 && static_cast<size_t>(index) < numberOfCells_);
        (void)block;
        (void)t;
        (void)index;
    }
    int readPacked(int block, int t, int index) const {
        return packed_history::readValue(rows_[rowOf(block, t >> packed_history::kChunkShift)],
                                         numberOfCells_, static_cast<size_t>(index),
                                         static_cast<unsigned>(t) & (packed_history::kChunkLength - 1));
    }
    // Stores outside the staging ring: past it (the ring is packed and moves
    // on) or before it (into a packed row).
    void storeOutsideRing(int block, int t, int index, int value);
    void advanceRingTo(int t);
    size_t ringRowOf(int block, int t) const {
        return static_cast<size_t>(block) * static_cast<size_t>(ringSlots_) +
               static_cast<size_t>(t - ringStart_);
    }
    void clearStaleRow(size_t ringRow);
    void packRing();
    void storeIntoPackedRow(int block, int t, int index, int value);
    void replaceRow(size_t row, std::unique_ptr<uint64_t[]> packed, size_t words, int t);
    // Keeps the row packed at the start of packScratch_, in memory while the
    // limit allows, on disk otherwise.
    void keepScratchRow(size_t row, size_t words, int t);
    void forgetRow(size_t row);
    void dropPackedRows();
    void notePeak();
    [[noreturn]] void reportOutOfMemoryWhilePacking(int t, uint64_t wanted) const;
    [[noreturn]] void reportShortOverflow(int block, int t, int index, int value) const;
    void releaseHistory();

    std::vector<StateOfDemes> entries_;
    size_t numberOfCells_ = 0;
    int numberOfBlocks_ = 0;
    int layers_ = 1;
    int generations_ = 0;
    int chunks_ = 0;  // packed rows per series
    bool shortMode_ = false;
    bool allocated_ = false;

    // Packed rows, series-major: rows_[block * chunks_ + chunk]. A row never
    // written points to the shared zero row; ownedRows_ holds the others.
    std::vector<uint64_t*> rows_;
    std::vector<std::unique_ptr<uint64_t[]>> ownedRows_;
    std::vector<size_t> rowSizes_;  // words of each owned row
    std::unique_ptr<uint64_t[]> zeroRow_;
    uint64_t packedWords_ = 0;
    std::vector<uint64_t> packScratch_;

    // Staging ring: ringValues_[(block * ringSlots_ + t - ringStart_) * cells + index]
    // for ringStart_ <= t < ringStart_ + ringSlots_; ringStart_ is a multiple of 64.
    HistoryBlock ring_;
    int32_t* ringValues_ = nullptr;
    int ringStart_ = 0;
    int ringSlots_ = 0;  // 0 once finished
    // Per generation of every series of the ring (block * ringSlots_ + slot):
    // it still holds packed values, which read as 0.
    std::vector<uint8_t> ringStale_;
    uint64_t peakBytes_ = 0;

    // Where each row is kept: its own heap block (in ownedRows_) or the
    // spill file.
    enum RowPlace : uint8_t { kRowOnHeap = 0, kRowOnDisk = 1 };
    // The memory limit and the rows beyond it.
    uint64_t memoryLimit_ = UINT64_MAX;
    HistoryOutlook outlook_;
    uint64_t expectedCap_ = UINT64_MAX;  // from the outlook, when allocated
    std::string spillFolder_;
    std::string limitOrigin_;
    std::unique_ptr<HistorySpillFile> spill_;
    std::vector<uint8_t> rowPlace_;
    uint64_t peakDiskBytes_ = 0;
    uint64_t addressSpaceRoom_ = UINT64_MAX;
    std::string addressSpaceWhat_;

    // The backward copy made while writing, the history's cap it was made
    // under and whether its genealogies read the migrants between layers.
    std::unique_ptr<BackwardHistory> copy_;
    uint64_t copyMadeUnderCap_ = UINT64_MAX;
    bool copyBetweenLayers_ = false;
};

// --- Inline read and write paths -------------------------------------------

inline int StateDB::read(int block, int t, int index) const {
    checkAccess(block, t, index);
    const unsigned slot = static_cast<unsigned>(t - ringStart_);
    if (slot < static_cast<unsigned>(ringSlots_)) {
        const size_t ringRow = static_cast<size_t>(block) * static_cast<size_t>(ringSlots_) + slot;
        if (ringStale_[ringRow]) return 0;
        return ringValues_[ringRow * numberOfCells_ + static_cast<size_t>(index)];
    }
    if (t >= ringStart_) return 0;  // not written yet
    return readPacked(block, t, index);
}

inline void StateDB::store(int block, int t, int index, int value) {
    checkAccess(block, t, index);
    checkShortValue(block, t, index, value);
    const unsigned slot = static_cast<unsigned>(t - ringStart_);
    if (slot < static_cast<unsigned>(ringSlots_)) {
        const size_t ringRow = static_cast<size_t>(block) * static_cast<size_t>(ringSlots_) + slot;
        if (ringStale_[ringRow]) clearStaleRow(ringRow);
        ringValues_[ringRow * numberOfCells_ + static_cast<size_t>(index)] = value;
        return;
    }
    storeOutsideRing(block, t, index, value);
}

inline void TimeStoFull::AddFast(const int& value, const int& t) {
    database_->store(block_, t, index_, value);
}
inline int TimeStoFull::value(const int& t) const { return database_->read(block_, t, index_); }
inline int TimeStoFull::size() const { return database_->generations(); }
inline bool TimeStoFull::shortMode() const { return database_->shortMode(); }

inline int StateOfDemes::value(HistorySeries which, int layer, int t) const {
    return database->read(StateDB::seriesBlock(layer, which), t, index);
}
