#pragma once
// The backward copy of the history: the same values as the StateDB, laid out
// for the genealogies, which read one deme (a cell's layer) at a time, five or
// six series of one generation together, for a few hundred scattered demes a
// generation. The StateDB keeps each series of a chunk of generations in a
// row of its own, so such a read costs a header and a data line per series;
// here it costs one header line and one data line (rarely two).
//
// Layout. For every cell, layer and chunk of 64 generations (cell-major: a
// cell's chunks follow one another) a 32-byte header holds the base (smallest
// value) of each series, the bit width of its distances to that base and
// where its data start. The chunk's data are 64 slots of W bits, W the sum of
// the widths, one slot per generation; a slot holds the series side by side
// (N, from north, from south, from east, from west, from the other layer).
// Every value is exact.
//
// How the copy is made. When a genetic run follows the forward pass and its
// lineages can read every chunk the populations are expected to reach (the
// history's outlook), the forward pass makes the copy itself: each time the
// staging ring's 64 generations are packed, the same values, still in the
// ring, are encoded for every cell and layer, the bases and widths taken from
// the rows just packed (copyChunkFromRing); the genetic run then takes the
// copy ready (StateDB::takeBackwardCopy). Otherwise, and for what the forward
// pass could not copy, a chunk is built lazily when a genealogy first reads
// it, from the packed history: a genealogy of a few lineages visits a small
// part of the world, and a chunk, built for about the price of sixteen plain
// reads, serves up to 64 generations. Both ways give the same records to the
// last bit.
//
// Size. The headers of every chunk and address space for the data up to 4
// bytes per land cell, layer and generation (generations counted in whole
// chunks) are set aside when the copy is made, and only the data of the
// chunks built are ever touched. A chunk that does not fit (the allowance is
// spent: the log says so once) or whose values span 2^31 or more is read from
// the history itself, so every value stays exact. The history must not
// change while a copy of it is in use (the genetic run takes or makes a new
// one after every forward pass; a store into generations already packed
// drops the copy the forward pass is making). Several threads may read one
// copy once allowConcurrentReads is set.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "history/history_reads.h"

class BackwardHistory final : public HistoryReads {
  public:
    static constexpr int kChunkShift = 6;
    static constexpr int kChunkLength = 1 << kChunkShift;
    static constexpr int kMaxSeries = 6;
    static constexpr uint64_t kAllowedBytesPerValue = 4;
    static constexpr uint64_t kHeaderBytes = 32;  // per cell, layer and chunk

    // Why a copy could not be made.
    enum class Refusal { kNone, kTooLarge, kNoMemory, kOverLimit };

    // allowedBytesPerValue: the allowance (tests change it).
    BackwardHistory(const StateDB& database, bool betweenLayers,
                    uint64_t allowedBytesPerValue = kAllowedBytesPerValue);

    // The most a copy may take for that many cells (its data stop there):
    // bytesPerValue bytes per cell, layer and generation, the generations
    // counted in whole chunks of 64 (a short history still pays a whole
    // chunk's header). UINT64_MAX when the count does not fit 64 bits.
    static uint64_t allowedBytes(uint64_t numberOfCells, int layers, int endTime,
                                 uint64_t bytesPerValue = kAllowedBytesPerValue);

    // Sets the headers and the data's address space aside; no chunk is built
    // yet. kNone when made; otherwise nothing is held and wantedBytes() says
    // what the copy needed.
    Refusal build();
    // At most budgetBytes for the headers and the data (the history's memory
    // limit less what the history keeps in memory): the allowance shrinks to
    // it, and a budget that cannot even hold the headers refuses the copy
    // (kOverLimit). Set before build; no budget by default.
    void setMemoryBudget(uint64_t budgetBytes) { budgetBytes_ = budgetBytes; }
    uint64_t wantedBytes() const { return wantedBytes_; }
    // Builds every chunk not built yet (the tests, the benchmarks).
    void buildAll() const;
    // Encodes chunk `chunk` of every cell and layer from the forward pass's
    // staging ring, ring[(block * ringSlots + s) * cells + index] for its
    // first `slots` generations (s < slots), before the ring moves on. The
    // chunks are those the lazy build would make from the packed history.
    // packedRows (null, or the chunk's packed row of every block, just
    // packed from the ring) give the cells' bases and widths.
    void copyChunkFromRing(const int32_t* ring, size_t ringSlots, int chunk, int slots,
                           const uint64_t* const* packedRows);
    // The copy from the ring without the processor's wide vector lanes (the
    // tests compare both with the lazy build).
    void encodeWithoutWideLanes() { plainCopyEncoding_ = true; }
    // Readers on several threads at once (the genetic run's threads): a chunk
    // is then built under a lock and published by its layout, and keeps a
    // word of its own after its data, so that no read meets a write. The
    // values read are the same. Set before the first read (chunks made by
    // the forward pass may be there already).
    void allowConcurrentReads();
    // One record as held: its header's bases and layout and its data words
    // (empty for a chunk read from the history or not built yet). The tests
    // compare copies made both ways with it.
    std::vector<uint64_t> recordBits(int index, int layer, int chunk) const;

    void readGeneration(int t, const DemeRead* demes, size_t count,
                        DemeGenerationCounts* counts) const override;
    void readGenerationAndViews(int t, const DemeRead* demes, size_t count,
                                DemeGenerationCounts* counts,
                                DemeChunkView* const* views) const override;
    bool givesViews() const override { return true; }
    void prefetchView(int t, int index, int layer) const override {
        __builtin_prefetch(
            &headers_[recordOf(index, layer) + (static_cast<size_t>(t) >> kChunkShift)]);
    }
    // Holds the data to what the history's outlook expects those lineages
    // to read (history_outlook::copyCap); beyond it chunks are read from the
    // history, as past the allowance.
    void expectLineages(uint64_t lineages) override;
    // The headers and the data of the chunks built so far.
    uint64_t bytesInUse() const override { return heldBytes_; }

  private:
    struct alignas(32) ChunkHeader {
        int32_t base[kMaxSeries];
        // Bits 0 .. 33: the first data word of the chunk; then 5 bits per
        // series, its width (0 to 31).
        uint64_t layout;
    };
    static_assert(sizeof(ChunkHeader) == kHeaderBytes, "two chunk headers per cache line");
    static constexpr int kOffsetBits = 34;
    static constexpr int kWidthBits = 5;
    static constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;
    // Layouts of a chunk not built yet, and of one read from the history.
    static constexpr uint64_t kNotBuilt = ~uint64_t{0};
    static constexpr uint64_t kUseDatabase = kOffsetMask;

    // The series of a chunk, decoded from its header.
    struct ChunkView {
        const ChunkHeader* header;
        const uint64_t* data;
        unsigned width[kMaxSeries];
        unsigned shiftOf[kMaxSeries];  // bit of the series within a slot
        unsigned slotBits;             // W
    };

    size_t recordOf(int index, int layer) const {
        return (static_cast<size_t>(index) * static_cast<size_t>(layers_) +
                static_cast<size_t>(layer)) *
               chunks_;
    }
    ChunkView view(size_t chunk) const;
    static int32_t valueAt(const ChunkView& v, unsigned slot, int series);
    int historyBlock(int layer, int series) const;
    // Reads the values of one record's chunk into values[series][slot].
    void readChunk(int index, int layer, int chunk, int32_t (*values)[kChunkLength]) const;
    // A chunk's values as its header and data will hold them (wide: a range
    // of 2^31 or more, read from the history); made from the history alone.
    struct EncodedChunk {
        int32_t base[kMaxSeries];
        unsigned width[kMaxSeries];
        unsigned slotBits;
        bool wide;
        uint64_t words[kMaxSeries * ((1u << kWidthBits) - 1) + 1];
    };
    void encodeChunk(size_t record, EncodedChunk& chunk) const;
    // The same from the values themselves, values[series][slot] (every slot
    // filled, those past EndTime with the first value).
    void encodeValues(const int32_t (*values)[kChunkLength], EncodedChunk& chunk) const;
    // Stores an encoded chunk in the copy (or marks it kUseDatabase when it is
    // wide or the allowance is spent) and publishes its layout.
    void storeChunk(size_t record, const EncodedChunk& chunk) const;
    // The layout of a chunk, built first when needed.
    uint64_t builtLayout(size_t record) const;
    // builtLayout's rare part, out of line: the chunk built (under the lock
    // with concurrent readers) and its layout.
    __attribute__((noinline)) uint64_t layoutOfNewChunk(size_t record) const;
    // The layout written last, after the header's bases and the chunk's data.
    static void publishLayout(ChunkHeader& header, uint64_t layout);
    // The records of batch[0 .. n) at chunk, their headers asked for (and
    // those of the chunk before with withChunkBefore).
    void askForHeaders(const DemeRead* batch, size_t n, size_t chunk, size_t* records,
                       bool withChunkBefore) const;
    // Opens v on record's chunk (built first when needed), whose first
    // generation is first; false, and v serving nothing, where the chunk is
    // read from the history or its slots are wider than one load.
    bool openChunkView(size_t record, int32_t first, DemeChunkView& v) const;
    // readGenerationAndViews at the first generation t > 0 of a chunk: the
    // views given are those of the chunk before.
    void readChunkStartAndViews(int t, const DemeRead* demes, size_t count,
                                DemeGenerationCounts* counts, DemeChunkView* const* views) const;
    // N at generation t of a record's chunk, built first when needed.
    int32_t sizeAt(size_t record, int t) const;

    int layers_ = 1;
    int series_ = 5;
    int generations_ = 0;
    size_t chunks_ = 0;
    size_t records_ = 0;
    uint64_t allowedBytesPerValue_;
    // Chunks are built on a const read: the copy is a cache of the history.
    std::unique_ptr<ChunkHeader[]> headers_;
    std::unique_ptr<uint64_t[]> data_;
    uint64_t capacityWords_ = 0;
    uint64_t headerBytes_ = 0;
    mutable uint64_t dataWords_ = 0;
    mutable bool allowanceSpentLogged_ = false;
    bool concurrent_ = false;
    bool plainCopyEncoding_ = false;
    mutable std::mutex buildLock_;
    uint64_t wantedBytes_ = 0;
    uint64_t budgetBytes_ = UINT64_MAX;
    mutable uint64_t heldBytes_ = 0;
};
