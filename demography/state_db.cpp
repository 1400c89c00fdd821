/*
 * Keeps the demographic history of every land cell: for each series (individual counts, arrivals
 * from each neighbour, migrants between layers), generation and cell, one value.
 * StateDB::createEntries binds one StateOfDemes to each land cell, and allocateHistory must follow
 * it; buildFor runs both in that order. allocateHistory checks a lower bound of the memory needed
 * against address space and physical memory, then sets up a shared zero row for every chunk of
 * generations and a 32-bit staging ring for the chunk being written. Writes go into the ring;
 * moving past it packs the ring into rows with packed_history, and finishWriting packs the last
 * chunk and frees the ring. Stores into generations already packed are written in place or repack
 * their row, and running out of memory throws TOutOfMemory.
 */
#include "demography/state_db.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <iostream>
#include <limits>
#include <sstream>

#include "app/world.h"
#include "demography/cell.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "foundations/memory_size.h"

namespace {

constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();
constexpr double kBytesPerGiB = 1024.0 * 1024.0 * 1024.0;

// a * b, or UINT64_MAX when it does not fit.
uint64_t checkedProduct(uint64_t a, uint64_t b) {
    // b > max / a holds exactly when a * b would exceed UINT64_MAX, so the product saturates
    // instead of wrapping; for a = b = 2^32, max / a is 2^32 - 1, which is less than b, so the
    // result is UINT64_MAX.
    if (a != 0 && b > kUint64Max / a) return kUint64Max;
    return a * b;
}

// Each layer has kSeriesPerLayer series, plus one block for each ordered pair of distinct layers;
// with two layers that adds 2 * 1 = 2 between-layer blocks.
int blocksFor(int layers) { return kSeriesPerLayer * layers + layers * (layers - 1); }

// Physical memory of the machine, or 0 when the system does not tell.
uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell; returning 0 makes allocateHistory skip the
    // physical-memory test.
    if (pages <= 0 || pageSize <= 0) return 0;
    return checkedProduct(static_cast<uint64_t>(pages), static_cast<uint64_t>(pageSize));
}

const char* seriesName(int series) {
    switch (series) {
        case kSeriesN: return "number of individuals";
        case kSeriesFromNorth: return "immigrants from the north";
        case kSeriesFromSouth: return "immigrants from the south";
        case kSeriesFromEast: return "immigrants from the east";
        default: return "immigrants from the west";
    }
}

my_string settingsFileOf(const World* owner) {
    // Messages print an empty file name when the history has no owning world.
    return owner != nullptr ? owner->Settings.fileName : my_string();
}

constexpr size_t kHugePageBytes = size_t{2} << 20;

// Address sanitizer builds keep every block on the heap, where reads outside
// it are caught; mapped memory is not watched.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUseHugePages = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUseHugePages = false;
#else
constexpr bool kUseHugePages = true;
#endif
#else
constexpr bool kUseHugePages = true;
#endif

// Anonymous memory (zeroed by the system) of at least `bytes`, starting on a
// 2 MiB boundary and advised for transparent huge pages; the advice is only a
// hint. Null when the mapping fails; mappedBytes is what to unmap.
void* mapHugePageBlock(size_t bytes, size_t& mappedBytes) {
    mappedBytes = 0;
    // Leaves room for rounding up and for the extra alignment page, so neither sum below can
    // overflow size_t.
    if (bytes > std::numeric_limits<size_t>::max() - 2 * kHugePageBytes) return nullptr;
    // Rounds up to a whole number of 2 MiB pages, e.g. 3 MiB becomes 4 MiB.
    const size_t size = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    // One extra huge page is reserved so a 2 MiB boundary with size bytes after it always lies
    // inside the mapping.
    const size_t reserved = size + kHugePageBytes;
    void* mapped =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    // If the mapping starts 1 MiB past a 2 MiB boundary, aligned is the next boundary, head is 1
    // MiB and tail is reserved - 1 MiB - size = 1 MiB.
    const uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const size_t head = aligned - start;
    const size_t tail = reserved - head - size;
    // Unmapping the unaligned head and the unused tail leaves exactly size bytes mapped, which is
    // the amount Release later unmaps.
    if (head > 0) munmap(mapped, head);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, size, MADV_HUGEPAGE);
    mappedBytes = size;
    return block;
}

void logCannotAllocate() {
    AOS << "ERROR{TimeStoFull::AllocateTimeStoFullMemory}: Cannot allocate memory!" << "\n";
}

}  // namespace

// --- HistoryBlock, TimeStoFull ----------------------------------------------

bool HistoryBlock::allocate(size_t valueCount, bool shortMode) {
    // The old block is dropped first, so a failed call leaves the block empty rather than holding
    // stale values.
    storage_.reset();
    // Succeeds with no storage; callers must not read a block sized for zero values.
    if (valueCount == 0) return true;  // no cells: nothing to hold
    const size_t valueSize = shortMode ? sizeof(int16_t) : sizeof(int32_t);
    if (valueCount > std::numeric_limits<size_t>::max() / valueSize) return false;
    const size_t bytes = valueCount * valueSize;
    size_t mappedBytes = 0;
    // Only blocks of at least one huge page are mapped, and only outside address-sanitizer builds;
    // smaller blocks, and any failed mapping, fall back to calloc, which also returns zeroed
    // memory.
    void* memory = kUseHugePages && bytes >= kHugePageBytes ? mapHugePageBlock(bytes, mappedBytes)
                                                            : nullptr;
    if (memory == nullptr) memory = std::calloc(valueCount, valueSize);
    // mappedBytes stays 0 on the calloc path, because mapHugePageBlock zeroes it before it can
    // fail; the deleter uses that to choose between munmap and free.
    storage_ = std::unique_ptr<void, Release>(memory, Release(mappedBytes));
    return storage_ != nullptr;
}

void HistoryBlock::Release::operator()(void* memory) const {
    // A nonzero size means the memory came from mmap and must be unmapped with that size;
    // otherwise it came from calloc.
    if (mappedBytes > 0) {
        munmap(memory, mappedBytes);
    } else {
        std::free(memory);
    }
}

int TimeStoFull::AllocateTimeStoFullMemory(HistoryBlock& block, const uint64_t& valueCount,
                                           bool shortMode) {
    // The byte count is checked against size_t, so on a 32-bit build a count that does not fit
    // fails here instead of being truncated by the cast below.
    const uint64_t bytes = checkedProduct(valueCount, shortMode ? 2 : 4);
    if (bytes > std::numeric_limits<size_t>::max() ||
        !block.allocate(static_cast<size_t>(valueCount), shortMode)) {
        logCannotAllocate();
        return 0;
    }
    return 1;
}

// --- StateOfDemes ------------------------------------------------------------

void StateOfDemes::set_migrBetweenDemes(const int& i, const int& j, const int& value,
                                        const int& t) {
    // Migration from a layer to itself has no block: it is logged and nothing is stored.
    if (i == j) {
        AOS << "StateOfDemes::set_migrBetweenDemes(const int& i, const int& j): Try to set a "
               "migration between the same deme (i=j!!!)"
            << "\n";
        return;
    }
    const int layers = database->layers();
    // With one layer, blocksFor adds no between-layer blocks, so there is nowhere to store.
    if (layers < 2) return;
    assert(i >= 0 && i < layers && j >= 0 && j < layers);
    // Debug builds stop at the assert above; other builds drop an out-of-range store silently.
    if (i < 0 || i >= layers || j < 0 || j >= layers) return;
    // The ordered pair (i, j) selects the block; this entry's index selects the cell inside it.
    database->store(database->betweenLayersBlock(i, j), t, index, value);
}

int StateOfDemes::get_migrBetweenDemes(const int& i, const int& j, const int& t) const {
    if (i == j) {
        AOS << "StateOfDemes::get_migrBetweenDemes(const int& i, const int& j): Try to get a "
               "migration between the same deme (i=j!!!)"
            << "\n";
        return 0;
    }
    const int layers = database->layers();
    // Reads mirror the store checks: with no between-layer blocks, or with bad layers, migration
    // reads as 0.
    if (layers < 2) return 0;
    assert(i >= 0 && i < layers && j >= 0 && j < layers);
    if (i < 0 || i >= layers || j < 0 || j >= layers) return 0;
    return database->read(database->betweenLayersBlock(i, j), t, index);
}

// --- StateDB -----------------------------------------------------------------

StateDB::StateDB(World* ownerWorld, int capacity, int growth, int worldRows, int worldColumns)
    : owner(ownerWorld), rows(worldRows), columns(worldColumns) {
    // The entries are sized once, for the land cells, when the world is built;
    // the growth step has no use then.
    (void)growth;
    // Only reserves room; createEntries later sizes the entries to the land cells.
    entries_.reserve(capacity > 0 ? static_cast<size_t>(capacity) : 0);
}

StateDB::~StateDB() = default;

// Frees every history buffer and resets the counters, but keeps the entries and their links to the
// cells; allocated_ turns false, so bytesInUse reports 0 until the next allocation.
void StateDB::releaseHistory() {
    rows_.clear();
    rows_.shrink_to_fit();
    ownedRows_.clear();
    ownedRows_.shrink_to_fit();
    rowSizes_.clear();
    rowSizes_.shrink_to_fit();
    zeroRow_.reset();
    packScratch_.clear();
    packScratch_.shrink_to_fit();
    ring_.release();
    ringValues_ = nullptr;
    ringStart_ = 0;
    ringSlots_ = 0;
    packedWords_ = 0;
    peakBytes_ = 0;
    numberOfBlocks_ = 0;
    generations_ = 0;
    chunks_ = 0;
    allocated_ = false;
}

void StateDB::createEntries(const std::vector<cell*>& cells, int layers) {
    releaseHistory();
    // Clamps the layer count to 1 through kMaxHistoryLayers, so 0 or a negative count gives one
    // layer.
    layers_ = layers < 1 ? 1 : (layers > kMaxHistoryLayers ? kMaxHistoryLayers : layers);
    // Clearing before resizing makes every entry freshly built, with no state left from an earlier
    // world.
    entries_.clear();
    entries_.resize(cells.size());  // never resized afterwards: cells point into it
    numberOfCells_ = cells.size();
    // Links each entry and its cell both ways: the entry knows its cell and index, and the cell
    // gets its dbIndex and a pointer to the entry.
    for (size_t i = 0; i < cells.size(); ++i) {
        StateOfDemes& e = entries_[i];
        e.database = this;
        e.index = static_cast<int>(i);
        e.ownerCell = cells[i];
        cells[i]->dbIndex = static_cast<int>(i);
        cells[i]->history = &e;
    }
}

// Size of a history holding every value unpacked: cells x (endTime + 1) generations x 2 or 4 bytes
// x blocksFor(layers); every step saturates, and a negative endTime gives 0.
uint64_t StateDB::historyBytes(uint64_t numberOfCells, int layers, int endTime, bool shortMode) {
    if (endTime < 0) return 0;
    const uint64_t generations = static_cast<uint64_t>(endTime) + 1;
    uint64_t bytes = checkedProduct(numberOfCells, generations);
    bytes = checkedProduct(bytes, shortMode ? 2 : 4);
    return checkedProduct(bytes, static_cast<uint64_t>(blocksFor(layers)));
}

namespace {

uint64_t chunksFor(uint64_t generations) {
    // Ceiling division: a partial last chunk still needs a row.
    return (generations + packed_history::kChunkLength - 1) / packed_history::kChunkLength;
}

uint64_t ringSlotsFor(uint64_t generations) {
    // The ring holds one chunk of generations, or fewer when the whole run is shorter than a
    // chunk.
    return std::min<uint64_t>(generations, packed_history::kChunkLength);
}

uint64_t checkedSum(uint64_t a, uint64_t b) { return a > kUint64Max - b ? kUint64Max : a + b; }

}  // namespace

// Lower bound on what the packed history takes: each row's table entries (pointer, owner and
// size), a header word per cell plus the end header and padding, and the 32-bit ring for every
// block. Every step saturates, so UINT64_MAX means the size cannot be counted.
uint64_t StateDB::leastHistoryBytes(uint64_t numberOfCells, int layers, int endTime) {
    if (endTime < 0) return 0;
    const uint64_t generations = static_cast<uint64_t>(endTime) + 1;
    const uint64_t rows = checkedProduct(chunksFor(generations), static_cast<uint64_t>(blocksFor(layers)));
    // Per row: its table entries, then a header per cell, the end header and the padding.
    const uint64_t rowEntryBytes = sizeof(uint64_t*) + sizeof(std::unique_ptr<uint64_t[]>) + sizeof(size_t);
    const uint64_t headerBytes =
        checkedProduct(checkedSum(numberOfCells, 1 + packed_history::kPaddingWords), sizeof(uint64_t));
    const uint64_t perRow = checkedSum(rowEntryBytes, headerBytes);
    const uint64_t ring = checkedProduct(
        checkedProduct(numberOfCells, ringSlotsFor(generations)),
        checkedProduct(static_cast<uint64_t>(blocksFor(layers)), sizeof(int32_t)));
    return checkedSum(checkedProduct(rows, perRow), ring);
}

int StateDB::AllocateTimeStoFull(const int& endTime) {
    bool shortMode = false;
    // Short mode is on only when the setting exists and equals 1; a missing setting keeps 32-bit
    // values.
    if (owner != nullptr && owner->Settings.parameterExists("AllowShortIntForNumberOfIndividuals")) {
        shortMode = owner->Settings.getIntParameter("AllowShortIntForNumberOfIndividuals", true) == 1;
    }
    allocateHistory(endTime, shortMode);
    // Always returns 1: allocateHistory reports failure by throwing.
    return 1;
}

void StateDB::allocateHistory(int endTime, bool shortMode) {
    // Releasing first means a failed allocation never leaves part of an old history behind.
    releaseHistory();
    const my_string settingsFile = settingsFileOf(owner);
    // INT_MAX is refused because generations, endTime + 1, is later stored in an int.
    if (endTime < 0 || endTime == std::numeric_limits<int>::max()) {
        std::ostringstream text;
        text << "EndTime = " << endTime << " in the settings file '" << settingsFile
             << "' cannot size the demographic history: it must lie between 0 and "
             << (std::numeric_limits<int>::max() - 1) << ".";
        throw TException(text.str().c_str());
    }

    const int blocks = blocksFor(layers_);
    const uint64_t generations = static_cast<uint64_t>(endTime) + 1;
    const uint64_t chunks = chunksFor(generations);
    const uint64_t slots = ringSlotsFor(generations);
    const uint64_t least = leastHistoryBytes(numberOfCells_, layers_, endTime);
    const uint64_t physical = physicalMemoryBytes();
    const bool beyondAddressSpace = !memory_size::addressable(least);
    // A row's data offsets are 32-bit: at most 32 words per cell.
    const bool tooManyCells = numberOfCells_ > (uint64_t{1} << 27);
    // Any one of these makes the history too large: a count that saturated, a size the program
    // cannot address, more cells than the 32-bit offsets allow, or more than the machine's known
    // physical memory.
    const bool tooLarge = least == kUint64Max || beyondAddressSpace || tooManyCells ||
                          (physical != 0 && least > physical);

    // 2^27 cells at 32 words each is 2^32 words, the most that a 32-bit offset reaches.
    bool allocatedAll = !tooLarge;
    if (allocatedAll) {
        try {
            // One row for each chunk of each block.
            const size_t rowCount = static_cast<size_t>(chunks) * static_cast<size_t>(blocks);
            // A single zero row stands for every chunk not yet packed.
            zeroRow_ = packed_history::zeroRow(numberOfCells_);
            allocatedAll = zeroRow_ != nullptr &&
                           TimeStoFull::AllocateTimeStoFullMemory(
                               ring_, numberOfCells_ * slots * static_cast<uint64_t>(blocks),
                               false) == 1;
            if (allocatedAll) {
                // Every row starts pointing at the shared zero row, with no owned storage and a
                // packed size of 0.
                rows_.assign(rowCount, zeroRow_.get());
                ownedRows_.resize(rowCount);
                rowSizes_.assign(rowCount, 0);
            } else if (zeroRow_ == nullptr) {
                logCannotAllocate();
            }
        } catch (const std::bad_alloc&) {
            logCannotAllocate();
            allocatedAll = false;
        }
    } else {
        logCannotAllocate();
    }

    if (!allocatedAll) {
        releaseHistory();
        // Converts the byte count to GiB for the message only.
        const double gib = static_cast<double>(least) / kBytesPerGiB;
        std::ostringstream text;
        text.setf(std::ios::fixed);
        text.precision(2);
        text << "The demographic history needs at least ";
        // A saturated count is reported as more than 16 EiB, since UINT64_MAX bytes is just under
        // that.
        if (least == kUint64Max) {
            text << "more than 16 EiB";
        } else {
            text << gib << " GiB";
        }
        text << " (" << blocks << " series x " << numberOfCells_ << " land cells x "
             << generations << " generations: a header of 8 bytes per cell and 64 generations "
                               "of each series, before the values themselves)";
        // Only one reason is named: too many cells first, then address space, then physical
        // memory.
        if (tooManyCells) {
            text << " and it can hold at most " << (uint64_t{1} << 27) << " land cells";
        } else if (beyondAddressSpace && least != kUint64Max) {
            text << " and a " << 8 * sizeof(void*) << "-bit program can address at most "
                 << memory_size::describe(memory_size::addressableBytes());
        } else if (physical != 0) {
            text << " and this machine has " << static_cast<double>(physical) / kBytesPerGiB
                 << " GiB of memory";
        }
        text << "; that memory cannot be had. Settings file '" << settingsFile
             << "': choose a smaller EndTime, or use a coarser grid.";
        throw TOutOfMemory(text.str().c_str());
    }

    // The history state is set only after every allocation has succeeded.
    ringValues_ = ring_.values32();
    ringStart_ = 0;
    ringSlots_ = static_cast<int>(slots);
    numberOfBlocks_ = blocks;
    generations_ = static_cast<int>(generations);
    chunks_ = static_cast<int>(chunks);
    shortMode_ = shortMode;
    allocated_ = true;
    notePeak();
}

void StateDB::buildFor(const std::vector<cell*>& cells, int layers, int endTime, bool shortMode) {
    createEntries(cells, layers);
    allocateHistory(endTime, shortMode);
}

// --- Staging ring and packed rows ---------------------------------------------

uint64_t StateDB::bytesInUse() const {
    if (!allocated_) return 0;
    // Counts the row table, the zero row, all packed words, the ring while it exists and the
    // packing scratch capacity.
    const uint64_t table = static_cast<uint64_t>(rows_.size()) *
                           (sizeof(uint64_t*) + sizeof(std::unique_ptr<uint64_t[]>) + sizeof(size_t));
    const uint64_t zero = packed_history::rowWords(numberOfCells_, 0) * sizeof(uint64_t);
    const uint64_t ring = ringSlots_ > 0 ? numberOfCells_ * static_cast<uint64_t>(ringSlots_) *
                                               static_cast<uint64_t>(numberOfBlocks_) * sizeof(int32_t)
                                         : 0;
    return table + zero + packedWords_ * sizeof(uint64_t) + ring +
           packScratch_.capacity() * sizeof(uint64_t);
}

// Keeps the largest footprint seen, so the peak stays correct after rows are repacked smaller or
// the ring is freed.
void StateDB::notePeak() { peakBytes_ = std::max(peakBytes_, bytesInUse()); }

// Returns every row to the shared zero row and frees the packed storage, so all generations read
// as 0 again.
void StateDB::dropPackedRows() {
    for (size_t r = 0; r < rows_.size(); ++r) {
        ownedRows_[r].reset();
        rowSizes_[r] = 0;
        rows_[r] = zeroRow_.get();
    }
    packedWords_ = 0;
}

// Prepares to write from generation 0 again: packed rows are dropped, and the ring is allocated
// anew if finishWriting freed it, or else zeroed.
void StateDB::restartWriting() {
    if (!allocated_) return;
    dropPackedRows();
    const uint64_t generations = static_cast<uint64_t>(generations_);
    const uint64_t slots = ringSlotsFor(generations);
    const uint64_t values = numberOfCells_ * slots * static_cast<uint64_t>(numberOfBlocks_);
    if (ringSlots_ == 0) {
        if (TimeStoFull::AllocateTimeStoFullMemory(ring_, values, false) != 1) {
            // This call always throws, so the ring pointer below is set only after a successful
            // allocation.
            reportOutOfMemoryWhilePacking(0, values * sizeof(int32_t));
        }
        ringValues_ = ring_.values32();
    } else if (ringValues_ != nullptr) {
        std::fill(ringValues_, ringValues_ + values, 0);
    }
    ringStart_ = 0;
    ringSlots_ = static_cast<int>(slots);
    notePeak();
}

void StateDB::replaceRow(size_t row, std::unique_ptr<uint64_t[]> packed, size_t words, int t) {
    // Throws before any bookkeeping changes, so a failed pack leaves the old row and packedWords_
    // as they were.
    if (!packed) reportOutOfMemoryWhilePacking(t, words * sizeof(uint64_t));
    // The old row's words are subtracted before its storage is freed, so packedWords_ always
    // equals the sum of rowSizes_.
    packedWords_ -= rowSizes_[row];
    ownedRows_[row] = std::move(packed);
    rows_[row] = ownedRows_[row].get();
    rowSizes_[row] = words;
    packedWords_ += words;
}

void StateDB::packRing() {
    // The ring holds blocks one after another; within a block, each slot holds numberOfCells_
    // values in a row.
    const int chunk = ringStart_ >> packed_history::kChunkShift;
    // The last chunk may be partial: if fewer than ringSlots_ generations remain after ringStart_,
    // only those are packed.
    const int slots = std::min(ringSlots_, generations_ - ringStart_);
    for (int b = 0; b < numberOfBlocks_; ++b) {
        int32_t* values = ringValues_ + static_cast<size_t>(b) *
                                            static_cast<size_t>(ringSlots_) * numberOfCells_;
        size_t words = 0;
        std::unique_ptr<uint64_t[]> packed = packed_history::packRow(
            values, numberOfCells_, numberOfCells_, slots, true, packScratch_, words);
        replaceRow(rowOf(b, chunk), std::move(packed), words, ringStart_);
    }
    notePeak();
}

void StateDB::advanceRingTo(int t) {
    packRing();
    // Chunks skipped over were never written: they keep the zero row.
    ringStart_ = t & ~(packed_history::kChunkLength - 1);
}

// Returns the first generation at which the cell's value in this block is above 0, or -1 when
// there is none.
int StateDB::firstGenerationAboveZero(int block, int index) const {
    checkAccess(block, 0, index);
    constexpr int kChunk = packed_history::kChunkLength;
    int t = 0;
    while (t < generations_) {
        if (t < ringStart_) {
            const uint64_t* row = rows_[rowOf(block, t >> packed_history::kChunkShift)];
            // A packed chunk whose largest value for this cell is at most 0 is skipped whole.
            if (packed_history::largestValue(row, static_cast<size_t>(index)) <= 0) {
                // Jumps to the next chunk start: with chunk length L, t = L + 3 becomes 2L.
                t = (t | (kChunk - 1)) + 1;
                continue;
            }
        } else if (ringSlots_ == 0 || t >= ringStart_ + ringSlots_) {
            return -1;  // not written yet: 0 from here on
        }
        if (read(block, t, index) > 0) return t;
        ++t;
    }
    return -1;
}

// Points at the numberOfCells_ contiguous ring values of one block and generation. The result is
// null when the ring has been freed, when t is already packed or when t lies past the end; a t
// beyond the ring packs it and moves it forward. The pointer refers to the reused ring, so it
// holds other generations after the next move.
int32_t* StateDB::stagedRow(int block, int t) {
    assert(allocated_ && block >= 0 && block < numberOfBlocks_);
    if (ringSlots_ == 0 || t < ringStart_ || t >= generations_) return nullptr;
    if (t - ringStart_ >= ringSlots_) advanceRingTo(t);
    return ringValues_ + (static_cast<size_t>(block) * static_cast<size_t>(ringSlots_) +
                          static_cast<size_t>(t - ringStart_)) *
                             numberOfCells_;
}

void StateDB::finishWriting() {
    if (!allocated_ || ringSlots_ == 0) return;
    packRing();
    ring_.release();
    ringValues_ = nullptr;
    ringSlots_ = 0;
    // Setting ringStart_ to generations_ sends every later store through storeIntoPackedRow and
    // every read through the rows.
    ringStart_ = generations_;  // every generation is packed
    packScratch_.clear();
    packScratch_.shrink_to_fit();
}

void StateDB::storeOutsideRing(int block, int t, int index, int value) {
    // A store outside the history is an internal error and always throws, naming the limits.
    if (t < 0 || t >= generations_ || block < 0 || block >= numberOfBlocks_ || index < 0 ||
        static_cast<size_t>(index) >= numberOfCells_) {
        std::ostringstream text;
        text << "internal error, please report: a store into the demographic history at "
                "generation "
             << t << ", series " << block << ", history index " << index
             << " lies outside it (generations 0 to " << generations_ - 1 << ", "
             << numberOfBlocks_ << " series, " << numberOfCells_ << " cells)";
        throw TException(text.str().c_str());
    }
    // At or past the ring start, while a ring exists, the ring is packed and moved to t's chunk
    // before writing; earlier generations go to the packed rows.
    if (t >= ringStart_ && ringSlots_ > 0) {
        advanceRingTo(t);
        ringValues_[(static_cast<size_t>(block) * static_cast<size_t>(ringSlots_) +
                     static_cast<size_t>(t - ringStart_)) *
                        numberOfCells_ +
                    static_cast<size_t>(index)] = value;
        return;
    }
    storeIntoPackedRow(block, t, index, value);
}

void StateDB::storeIntoPackedRow(int block, int t, int index, int value) {
    const size_t row = rowOf(block, t >> packed_history::kChunkShift);
    // The slot is t modulo the chunk length, found by masking.
    const unsigned slot = static_cast<unsigned>(t) & (packed_history::kChunkLength - 1);
    // The shared zero row is never written in place; other rows take the value in place when it
    // fits their packed range.
    if (rows_[row] != zeroRow_.get() &&
        packed_history::storeInPlace(rows_[row], numberOfCells_, static_cast<size_t>(index), slot,
                                     value)) {
        return;
    }
    // Storing 0 into a chunk that is still all zero changes nothing, so no row is built.
    if (rows_[row] == zeroRow_.get() && value == 0) return;
    // The value lies outside the cell's packed range: pack the row again.
    std::vector<int32_t> values(numberOfCells_ * packed_history::kChunkLength);
    packed_history::unpackRow(rows_[row], numberOfCells_, values.data());
    // The unpacked chunk is slot-major: slot * numberOfCells_ + index.
    values[slot * numberOfCells_ + static_cast<size_t>(index)] = value;
    size_t words = 0;
    std::unique_ptr<uint64_t[]> packed =
        packed_history::packRow(values.data(), numberOfCells_, numberOfCells_,
                                packed_history::kChunkLength, false, packScratch_, words);
    replaceRow(row, std::move(packed), words, t);
    notePeak();
}

// Always throws TOutOfMemory, after logging, with the current footprint in GiB and the request in
// MiB.
void StateDB::reportOutOfMemoryWhilePacking(int t, uint64_t wanted) const {
    logCannotAllocate();
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(2);
    text << "The demographic history ran out of memory at generation " << t << ": it holds "
         << static_cast<double>(bytesInUse()) / kBytesPerGiB << " GiB and "
         << static_cast<double>(wanted) / (1024.0 * 1024.0)
         << " MiB more cannot be had. Settings file '" << settingsFileOf(owner)
         << "': choose a smaller EndTime, or use a coarser grid.";
    throw TOutOfMemory(text.str().c_str());
}

// The amount leaving c northward is stored as an arrival from the south in the northern
// neighbour's history, and likewise for the other directions; a null neighbour is skipped.
void StateDB::setMigrationRArrive(const int& t, cell* c, const int& layer, const int& toNorth,
                                  const int& toSouth, const int& toEast, const int& toWest) {
    if (c->north != nullptr) store(seriesBlock(layer, kSeriesFromSouth), t, c->north->dbIndex, toNorth);
    if (c->south != nullptr) store(seriesBlock(layer, kSeriesFromNorth), t, c->south->dbIndex, toSouth);
    if (c->east != nullptr) store(seriesBlock(layer, kSeriesFromWest), t, c->east->dbIndex, toEast);
    if (c->west != nullptr) store(seriesBlock(layer, kSeriesFromEast), t, c->west->dbIndex, toWest);
}

void StateDB::setMigrationRArrive_BetweenDemes(const int& t, cell* c, const int& i, const int& j,
                                               const int& value) {
    // A null cell is ignored; the entry stores through its own database.
    if (c == nullptr) return;
    c->history->set_migrBetweenDemes(i, j, value, t);
}

void StateDB::reportShortOverflow(int block, int t, int index, int value) const {
    const StateOfDemes& e = entries_[static_cast<size_t>(index)];
    std::ostringstream text;
    text << "The value " << value << " (";
    // Blocks below kSeriesPerLayer * layers_ are per-layer series: block % kSeriesPerLayer picks
    // the series and block / kSeriesPerLayer the layer.
    if (block < kSeriesPerLayer * layers_) {
        text << seriesName(block % kSeriesPerLayer) << ", layer " << block / kSeriesPerLayer;
    } else {
        // Names the direction only as in a two-layer history: the first between-layer block is
        // read as 0 to 1, and any later one as 1 to 0.
        const int from = block - kSeriesPerLayer * layers_ == 0 ? 0 : 1;  // two layers only
        text << "migrants from layer " << from << " to layer " << 1 - from;
    }
    text << ") of ";
    if (e.ownerCell != nullptr) {
        text << "cell (row " << e.ownerCell->row << ", column " << e.ownerCell->column << ")";
    } else {
        text << "the cell of history index " << index;
    }
    text << " at generation " << t
         << " does not fit the 16-bit history (-32768 to 32767) chosen by "
            "AllowShortIntForNumberOfIndividuals = 1 in the settings file '"
         << settingsFileOf(owner)
         << "'. Remove that setting (or set it to 0) to keep the history in 32-bit form.";
    throw TException(text.str().c_str());
}

// --- World -------------------------------------------------------------------

int World::BuildDB() {
    // The StateDB is created once and reused by later calls; its growth argument is ignored.
    if (history == nullptr) history = new StateDB(this, 1001, 500, nrows, ncols);
    // The entries must be bound to the land cells before the history is sized.
    history->createEntries(grid.landCells, NbDemePerCell);
    const int endTime = Settings.getIntParameter("EndTime", true);
    // Returns 1, or throws when EndTime is invalid or the memory cannot be had.
    return history->AllocateTimeStoFull(endTime);
}

// Records the current generation's population of one layer for every land cell, with zero arrivals
// from its neighbours and zero migration to the other layers. Returns 0 after logging when there
// is no history, the layer is out of range or the time lies outside the history.
int World::AddInitialDensitiesToDB(const int& layer) {
    const int t = cell::_Current_time;
    if (history == nullptr || layer < 0 || layer >= history->layers() || t < 0 ||
        t > history->endTime()) {
        AOS << "ERROR{World::AddInitialDensitiesToDB}: no history for layer " << layer
            << " at generation " << t << "\n";
        return 0;
    }
    bool modelRead = false;
    for (int r = 0; r < grid.nrows; ++r) {
        for (int col = 0; col < grid.ncols; ++col) {
            cell* c = grid.at(r, col);
            if (c == nullptr) continue;
            if (!modelRead) {  // read once: its value does not change what is stored
                Settings.getIntParameter("ChosenDemographicModel", true);
                modelRead = true;
            }
            StateOfDemes& entry = *c->history;
            // Copies the cell's grid position into its entry, where messages can report it.
            entry.column = c->column;
            entry.row = c->row;
            entry.states(layer).N().AddFast(c->states[layer]._N_POP, t);
            // Zero arrivals are stored in the neighbours' histories, since arrivals are kept at
            // the cell that receives them.
            history->setMigrationRArrive(t, c, layer, 0, 0, 0, 0);
            for (int other = 0; other < history->layers(); ++other) {
                if (other != layer) entry.set_migrBetweenDemes(layer, other, 0, t);
            }
        }
    }
    return 1;
}
