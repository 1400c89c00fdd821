// Sizing and allocation of the demographic history: the entries, the packed
// rows' table, the staging ring (mapped for huge pages) and the memory figures.
#include "history/state_db.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>
#include <sstream>
#include <utility>

#include "app/world.h"
#include "demography/cell.h"
#include "history/backward_history.h"
#include "history/history_memory_plan.h"
#include "history/state_db_support.h"
#include "foundations/address_sanitizer.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "foundations/memory_size.h"

using namespace state_db_detail;

namespace state_db_detail {

// Counts the series per cell: 5 per layer, plus one for each ordered pair of distinct layers. One
// layer gives 5 series; two layers give 10 + 2 = 12, which equals kMaxHistoryBlocks.
int blocksFor(int layers) { return kSeriesPerLayer * layers + layers * (layers - 1); }

// Gives the number of packed rows per series, rounded up. For example, 100 generations give (100 +
// 63) / 64 = 2 chunks, and exactly 64 generations give 1.
uint64_t chunksFor(uint64_t generations) {
    return (generations + packed_history::kChunkLength - 1) / packed_history::kChunkLength;
}

// The ring holds one chunk, or every generation when there are fewer than 64. For example, 100
// generations give 64 slots and 10 generations give 10.
uint64_t ringSlotsFor(uint64_t generations) {
    return std::min<uint64_t>(generations, packed_history::kChunkLength);
}

// Returns the settings file named in error messages, or an empty string when the database has no
// world.
my_string settingsFileOf(const World* owner) {
    return owner != nullptr ? owner->Settings.fileName : my_string();
}


// Address sanitizer builds keep every block on the heap, where reads outside
// it are caught; mapped memory is not watched.
constexpr bool kUseHugePages = !kAddressSanitizerBuild;

// Anonymous memory (zeroed by the system) of at least `bytes`, starting on a
// 2 MiB boundary and advised for transparent huge pages; the advice is only a
// hint. Null when the mapping fails; mappedBytes is what to unmap.
void* mapHugePageBlock(size_t bytes, size_t& mappedBytes) {
    mappedBytes = 0;
    // Rounding up and the extra reserved page together add less than two huge pages. A request
    // that close to the size_t maximum is refused here instead of wrapping.
    if (bytes > std::numeric_limits<size_t>::max() - 2 * kHugePageBytes) return nullptr;
    // One extra huge page is reserved so that an aligned start always lies inside the mapping. For
    // example, with 2 MiB pages, 3 MiB asked becomes size 4 MiB and reserved 6 MiB; a mapping
    // starting 1 MiB past a boundary then gives head 1 MiB and tail 6 - 1 - 4 = 1 MiB.
    const size_t size = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const size_t reserved = size + kHugePageBytes;
    void* mapped =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const size_t head = aligned - start;
    const size_t tail = reserved - head - size;
    // The unaligned head and the unused tail are unmapped, leaving exactly [aligned, aligned +
    // size) mapped.
    if (head > 0) munmap(mapped, head);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* block = reinterpret_cast<void*>(aligned);
    // The result of madvise is not checked: the block is usable whether or not huge pages are
    // granted.
    madvise(block, size, MADV_HUGEPAGE);
    // Only the trimmed range stays mapped, so this is the length Release must later unmap.
    mappedBytes = size;
    return block;
}


void logCannotAllocate() {
    AOS << "ERROR{TimeStoFull::AllocateTimeStoFullMemory}: Cannot allocate memory!" << "\n";
}

}  // namespace state_db_detail

namespace {

// Physical memory of the machine, or 0 when the system does not tell.
uint64_t physicalMemoryBytes() {
    // sysconf returns -1 for a figure it cannot give. A missing figure yields 0, and
    // allocateHistory then skips the physical-memory test.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return checkedProduct(static_cast<uint64_t>(pages), static_cast<uint64_t>(pageSize));
}

}  // namespace

// --- HistoryBlock, TimeStoFull ----------------------------------------------

bool HistoryBlock::allocate(size_t valueCount, bool shortMode) {
    // Any earlier block is dropped first, so a failed allocation leaves the block empty rather
    // than still holding the old memory.
    storage_.reset();
    // With no cells the storage stays null yet counts as success, so values32() returns null for
    // such a history.
    if (valueCount == 0) return true;  // no cells: nothing to hold
    const size_t valueSize = shortMode ? sizeof(int16_t) : sizeof(int32_t);
    if (valueCount > std::numeric_limits<size_t>::max() / valueSize) return false;
    const size_t bytes = valueCount * valueSize;
    size_t mappedBytes = 0;
    // Blocks smaller than one huge page go straight to calloc, and a failed mapping also falls
    // back to it. Both kinds of memory start zeroed. mappedBytes then stays 0, which tells Release
    // to free the block rather than unmap it.
    void* memory = kUseHugePages && bytes >= kHugePageBytes ? mapHugePageBlock(bytes, mappedBytes)
                                                            : nullptr;
    if (memory == nullptr) memory = std::calloc(valueCount, valueSize);
    storage_ = std::unique_ptr<void, Release>(memory, Release(mappedBytes));
    return storage_ != nullptr;
}

void HistoryBlock::Release::operator()(void* memory) const {
    if (mappedBytes > 0) {
        munmap(memory, mappedBytes);
    } else {
        std::free(memory);
    }
}

int TimeStoFull::AllocateTimeStoFullMemory(HistoryBlock& block, const uint64_t& valueCount,
                                           bool shortMode) {
    // checkedProduct saturates on overflow, and a saturated count exceeds any size_t, so a byte
    // count beyond 64 bits is refused here too.
    const uint64_t bytes = checkedProduct(valueCount, shortMode ? 2 : 4);
    if (bytes > std::numeric_limits<size_t>::max() ||
        !block.allocate(static_cast<size_t>(valueCount), shortMode)) {
        logCannotAllocate();
        return 0;
    }
    return 1;
}

// --- StateDB -----------------------------------------------------------------

StateDB::StateDB(World* ownerWorld, int capacity, int growth, int worldRows, int worldColumns)
    : owner(ownerWorld), rows(worldRows), columns(worldColumns) {
    // The entries are sized once, for the land cells, when the world is built;
    // the growth step has no use then.
    (void)growth;
    // A capacity of zero or less reserves nothing. The entries are sized later by createEntries.
    entries_.reserve(capacity > 0 ? static_cast<size_t>(capacity) : 0);
}

StateDB::~StateDB() { releaseHistory(); }

void StateDB::releaseHistory() {
    // Drops everything that allocateHistory sized, so the database reads as unallocated. The
    // memory limit, spill folder, outlook, expected cap, address-space room, layers and cell count
    // are kept, so settings made before an allocation survive a reallocation.
    copy_.reset();
    rows_.clear();
    // shrink_to_fit hands the tables' memory back instead of only emptying them.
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
    ringStale_.clear();
    packedWords_ = 0;
    peakBytes_ = 0;
    spill_.reset();
    rowPlace_.clear();
    rowPlace_.shrink_to_fit();
    peakDiskBytes_ = 0;
    numberOfBlocks_ = 0;
    generations_ = 0;
    chunks_ = 0;
    allocated_ = false;
}

void StateDB::createEntries(const std::vector<cell*>& cells, int layers) {
    releaseHistory();
    // Clamps the layer count to 1..kMaxHistoryLayers: 0 becomes 1 and 3 becomes 2.
    layers_ = layers < 1 ? 1 : (layers > kMaxHistoryLayers ? kMaxHistoryLayers : layers);
    entries_.clear();
    entries_.resize(cells.size());  // never resized afterwards: cells point into it
    numberOfCells_ = cells.size();
    // Each cell gets its list position as dbIndex and a pointer to its entry. This is why entries_
    // must not reallocate after this loop.
    for (size_t i = 0; i < cells.size(); ++i) {
        StateOfDemes& e = entries_[i];
        e.database = this;
        e.index = static_cast<int>(i);
        e.ownerCell = cells[i];
        cells[i]->dbIndex = static_cast<int>(i);
        cells[i]->history = &e;
    }
}

uint64_t StateDB::historyBytes(uint64_t numberOfCells, int layers, int endTime, bool shortMode) {
    // A negative endTime means no generations, so the size is 0 bytes.
    if (endTime < 0) return 0;
    const uint64_t generations = static_cast<uint64_t>(endTime) + 1;
    // Each product saturates instead of wrapping. For example, 1000 cells, endTime 99, one layer,
    // 32-bit: 1000 × 100 × 4 × 5 = 2,000,000 bytes.
    uint64_t bytes = checkedProduct(numberOfCells, generations);
    bytes = checkedProduct(bytes, shortMode ? 2 : 4);
    return checkedProduct(bytes, static_cast<uint64_t>(blocksFor(layers)));
}

uint64_t StateDB::leastHistoryBytes(uint64_t numberOfCells, int layers, int endTime) {
    if (endTime < 0) return 0;
    const uint64_t generations = static_cast<uint64_t>(endTime) + 1;
    const uint64_t rows = checkedProduct(chunksFor(generations), static_cast<uint64_t>(blocksFor(layers)));
    // Per row: its table entries, then a header per cell, the end header and the padding.
    const uint64_t rowEntryBytes = sizeof(uint64_t*) + sizeof(std::unique_ptr<uint64_t[]>) + sizeof(size_t);
    // Counts header words per row: one per cell, the end header and two padding words. For
    // example, 1000 cells give 1003 words, or 8024 bytes per row.
    const uint64_t headerBytes =
        checkedProduct(checkedSum(numberOfCells, 1 + packed_history::kPaddingWords), sizeof(uint64_t));
    const uint64_t perRow = checkedSum(rowEntryBytes, headerBytes);
    // The ring always holds 32-bit values, whatever the mode, so it is counted at 4 bytes per
    // value.
    const uint64_t ring = checkedProduct(
        checkedProduct(numberOfCells, ringSlotsFor(generations)),
        checkedProduct(static_cast<uint64_t>(blocksFor(layers)), sizeof(int32_t)));
    return checkedSum(checkedProduct(rows, perRow), ring);
}

uint64_t StateDB::residentHistoryBytes(uint64_t numberOfCells, int layers, int endTime) {
    if (endTime < 0) return 0;
    const uint64_t generations = static_cast<uint64_t>(endTime) + 1;
    const uint64_t rows = checkedProduct(chunksFor(generations), static_cast<uint64_t>(blocksFor(layers)));
    // Uses the same table entries as leastHistoryBytes, plus the one byte of rowPlace_ per row.
    const uint64_t rowEntryBytes =
        sizeof(uint64_t*) + sizeof(std::unique_ptr<uint64_t[]>) + sizeof(size_t) + sizeof(uint8_t);
    const uint64_t ring = checkedProduct(
        checkedProduct(numberOfCells, ringSlotsFor(generations)),
        checkedProduct(static_cast<uint64_t>(blocksFor(layers)), sizeof(int32_t)));
    // Sizes the packing scratch as scratchWords does: 33 words per cell (a header and 32 data
    // words), plus the end header and padding, giving 33 × cells + 3 words.
    const uint64_t scratch =
        checkedProduct(checkedSum(checkedProduct(numberOfCells, 33), 1 + packed_history::kPaddingWords),
                       sizeof(uint64_t));
    // Sizes the shared zero row, which has headers only and no data words.
    const uint64_t zero =
        checkedProduct(checkedSum(numberOfCells, 1 + packed_history::kPaddingWords), sizeof(uint64_t));
    return checkedSum(checkedSum(checkedProduct(rows, rowEntryBytes), ring), checkedSum(scratch, zero));
}

uint64_t StateDB::widestRowsBytes(uint64_t numberOfCells, int layers, int endTime, bool shortMode) {
    if (endTime < 0) return 0;
    const uint64_t generations = static_cast<uint64_t>(endTime) + 1;
    const uint64_t rows = checkedProduct(chunksFor(generations), static_cast<uint64_t>(blocksFor(layers)));
    // A header per cell and 64 values of at most 32 bits (16 in 16-bit mode),
    // the end header and the padding; a spilled row starts on a page.
    const uint64_t words = checkedSum(checkedProduct(numberOfCells, shortMode ? 17 : 33),
                                      1 + packed_history::kPaddingWords);
    // A spilled row is rounded up to whole 4 KiB pages. For example, 1000 cells in 32-bit mode
    // need 33,003 words = 264,024 bytes, which rounds up to 65 pages = 266,240 bytes.
    const uint64_t page = 4096;
    const uint64_t rowBytes = checkedSum(checkedProduct(words, sizeof(uint64_t)), page - 1) / page * page;
    return checkedProduct(rows, rowBytes);
}

void StateDB::setMemoryLimit(uint64_t limitBytes, const std::string& folder,
                             const std::string& origin) {
    // The limit is only recorded here. It takes effect at the next allocateHistory.
    memoryLimit_ = limitBytes;
    spillFolder_ = folder;
    limitOrigin_ = origin;
}

int StateDB::AllocateTimeStoFull(const int& endTime) {
    bool shortMode = false;
    // 16-bit mode is on only when the parameter exists and equals 1. Without an owner or without
    // the parameter, the history is 32-bit.
    if (owner != nullptr && owner->Settings.parameterExists("AllowShortIntForNumberOfIndividuals")) {
        shortMode = owner->Settings.getIntParameter("AllowShortIntForNumberOfIndividuals", true) == 1;
    }
    const HistoryMemoryPlan plan = planHistoryMemory(owner != nullptr ? &owner->Settings : nullptr);
    // The plan replaces whatever setMemoryLimit or setAddressSpaceRoom had set before.
    setMemoryLimit(plan.limitBytes, plan.folder, plan.limitOrigin);
    setAddressSpaceRoom(plan.addressSpaceRoom, plan.addressSpaceWhat);
    allocateHistory(endTime, shortMode);
    // Every failure throws from allocateHistory, so this always returns 1.
    return 1;
}

void StateDB::allocateHistory(int endTime, bool shortMode) {
    // Any previous history is dropped first, so a throw below leaves the database unallocated.
    releaseHistory();
    const my_string settingsFile = settingsFileOf(owner);
    // generations = endTime + 1 is stored in an int, so INT_MAX is refused along with negative
    // values.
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
    const uint64_t resident = residentHistoryBytes(numberOfCells_, layers_, endTime);
    // The cap is taken from the outlook here, so memoryCap() applies from the first generation.
    expectedCap_ = history_outlook::historyCap(outlook_, numberOfCells_, layers_, endTime);
    const uint64_t physical = physicalMemoryBytes();
    const bool beyondAddressSpace = !memory_size::addressable(least);
    // A row's data offsets are 32-bit: at most 32 words per cell.
    const bool tooManyCells = numberOfCells_ > (uint64_t{1} << 27);
    // kUint64Max means no limit was set, which is also the default.
    const bool limited = memoryLimit_ != kUint64Max;
    // Under a limit, what stays in memory must fit it, and the headers of
    // every row (the least the values take) must fit it and the disk.
    const bool residentAboveLimit = limited && resident > memoryLimit_;
    const bool mustSpill = limited && least > memoryLimit_;
    // Free disk space is queried only when rows must spill. kUint64Max, meaning unknown, never
    // counts as too little.
    const uint64_t freeDisk = mustSpill ? freeDiskBytes(spillFolder_) : kUint64Max;
    // Only the part of least beyond the limit goes to disk. For example, with a 4 GiB limit and 10
    // GiB least, 6 GiB must be free.
    const bool beyondDisk =
        mustSpill && freeDisk != kUint64Max && least - memoryLimit_ > freeDisk;
    std::string spillProblem;
    // The file is opened only when spilling is needed and no other cause already rules it out, so
    // the failure message names a single cause.
    if (mustSpill && !residentAboveLimit && !beyondDisk) {
        // The file is made now: a folder that cannot take it is named before
        // the first generation.
        spill_ = HistorySpillFile::open(spillFolder_, spillProblem);
    }
    const bool noSpillFile = mustSpill && !residentAboveLimit && !beyondDisk && !spill_;
    // Here the headers fit under the limit but the widest possible values would not. A failed open
    // at this point does not stop the allocation.
    if (!mustSpill && limited && !spill_ &&
        widestRowsBytes(numberOfCells_, layers_, endTime, shortMode) > memoryLimit_) {
        // The values may outgrow the limit: the file is made now if it can
        // be, or when the first row goes to it.
        spill_ = HistorySpillFile::open(spillFolder_, spillProblem);
    }
    // The spill file is mapped, so both the headers and the resident part count against the
    // address-space room.
    const bool beyondAddressSpaceLimit =
        addressSpaceRoom_ != kUint64Max && checkedSum(least, resident) > addressSpaceRoom_;
    // Under a limit, only the resident part must fit physical memory, since the rest may go to
    // disk. Without a limit, least must fit. A physical size of 0 skips this test.
    const bool tooLarge = least == kUint64Max || beyondAddressSpace || tooManyCells ||
                          beyondAddressSpaceLimit ||
                          residentAboveLimit || beyondDisk || noSpillFile ||
                          (physical != 0 && (limited ? resident : least) > physical);

    bool allocatedAll = !tooLarge;
    if (allocatedAll) {
        try {
            // bad_alloc from the tables below is caught, so a failure part way through ends in the
            // same out-of-memory message as an oversize history.
            const size_t rowCount = static_cast<size_t>(chunks) * static_cast<size_t>(blocks);
            zeroRow_ = packed_history::zeroRow(numberOfCells_);
            // Passing false allocates the ring with 4-byte values even in 16-bit mode, matching
            // ringValues_.
            allocatedAll = zeroRow_ != nullptr &&
                           TimeStoFull::AllocateTimeStoFullMemory(
                               ring_, numberOfCells_ * slots * static_cast<uint64_t>(blocks),
                               false) == 1;
            if (allocatedAll) {
                ringStale_.assign(static_cast<size_t>(slots) * static_cast<size_t>(blocks), 0);
                // Every row starts as the shared zero row, which reads 0 for every cell and slot.
                // Every row also starts on the heap, since 0 is kRowOnHeap.
                rows_.assign(rowCount, zeroRow_.get());
                ownedRows_.resize(rowCount);
                rowSizes_.assign(rowCount, 0);
                rowPlace_.assign(rowCount, 0);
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
        // Releases whatever was partly allocated before building the message, so nothing is kept
        // after the throw.
        releaseHistory();
        const double gib = static_cast<double>(least) / kBytesPerGiB;
        std::ostringstream text;
        text.setf(std::ios::fixed);
        text.precision(2);
        text << "The demographic history needs at least ";
        // least saturates at kUint64Max when the count overflows 64 bits, hence this fixed
        // wording.
        if (least == kUint64Max) {
            text << "more than 16 EiB";
        } else if (limited) {
            text << memory_size::describe(least);
        } else {
            text << gib << " GiB";
        }
        text << " (" << blocks << " series x " << numberOfCells_ << " land cells x "
             << generations << " generations: a header of 8 bytes per cell and 64 generations "
                               "of each series, before the values themselves)";
        const std::string whatToChange = "choose a smaller EndTime, or use a coarser grid";
        // Explains only the first matching cause in this order, which mirrors the order of the
        // tests in tooLarge.
        if (tooManyCells) {
            text << " and it can hold at most " << (uint64_t{1} << 27) << " land cells";
        } else if (beyondAddressSpace && least != kUint64Max) {
            text << " and a " << 8 * sizeof(void*) << "-bit program can address at most "
                 << memory_size::describe(memory_size::addressableBytes());
        } else if (beyondAddressSpaceLimit) {
            text << " and " << addressSpaceWhat_
                 << " (what goes to disk is mapped, so it counts towards that limit too)";
        } else if (residentAboveLimit) {
            text << ", of which " << memory_size::describe(resident)
                 << " stay in memory (the staging ring of 64 generations and the packing's "
                    "working row), above its memory limit of "
                 << memory_size::describe(memoryLimit_) << " (" << limitOrigin_ << ")";
        } else if (beyondDisk) {
            text << ": " << memory_size::describe(memoryLimit_) << " in memory (" << limitOrigin_
                 << ") and " << memory_size::describe(least - memoryLimit_)
                 << " on disk, but the folder '" << spillFolder_ << "' (HistoryFolder) has "
                 << memory_size::describe(freeDisk) << " free";
        } else if (noSpillFile) {
            text << ": more than its memory limit of " << memory_size::describe(memoryLimit_)
                 << " (" << limitOrigin_ << "), and its file cannot be made in the folder '"
                 << spillFolder_ << "' (HistoryFolder): " << spillProblem;
        } else if (physical != 0) {
            text << " and this machine has " << static_cast<double>(physical) / kBytesPerGiB
                 << " GiB of memory";
        }
        text << "; that memory cannot be had. Settings file '" << settingsFile << "': ";
        // Picks the advice to match the explained cause; every branch ends with reducing EndTime
        // or the grid.
        if (beyondAddressSpaceLimit) {
            text << "raise or lift the address-space limit (ulimit -v; HistoryMemoryLimit caps "
                    "the memory instead), "
                 << whatToChange << ".";
        } else if (residentAboveLimit) {
            text << "raise HistoryMemoryLimit, " << whatToChange << ".";
        } else if (beyondDisk || noSpillFile) {
            text << "name a folder with more room in HistoryFolder, raise HistoryMemoryLimit, "
                 << whatToChange << ".";
        } else {
            text << whatToChange << ".";
        }
        throw TOutOfMemory(text.str().c_str());
    }

    // The sizes are recorded only after every step succeeded, so allocated_ is never true for a
    // partial history.
    ringValues_ = ring_.values32();
    ringStart_ = 0;
    ringSlots_ = static_cast<int>(slots);
    numberOfBlocks_ = blocks;
    generations_ = static_cast<int>(generations);
    chunks_ = static_cast<int>(chunks);
    shortMode_ = shortMode;
    allocated_ = true;
    // The peak starts from the empty history: its table, zero row and ring.
    notePeak();
}

void StateDB::buildFor(const std::vector<cell*>& cells, int layers, int endTime, bool shortMode) {
    createEntries(cells, layers);
    allocateHistory(endTime, shortMode);
}

// --- Staging ring and packed rows ---------------------------------------------

uint64_t StateDB::bytesInUse() const {
    // Counts what is held now, like residentHistoryBytes but without rowPlace_. The scratch is
    // counted at the capacity actually held, and the ring only while something is staged
    // (ringSlots_ > 0).
    if (!allocated_) return 0;
    const uint64_t table = static_cast<uint64_t>(rows_.size()) *
                           (sizeof(uint64_t*) + sizeof(std::unique_ptr<uint64_t[]>) + sizeof(size_t));
    const uint64_t zero = packed_history::rowWords(numberOfCells_, 0) * sizeof(uint64_t);
    const uint64_t ring = ringSlots_ > 0 ? numberOfCells_ * static_cast<uint64_t>(ringSlots_) *
                                               static_cast<uint64_t>(numberOfBlocks_) * sizeof(int32_t)
                                         : 0;
    return table + zero + packedWords_ * sizeof(uint64_t) + ring +
           packScratch_.capacity() * sizeof(uint64_t);
}

void StateDB::notePeak() { peakBytes_ = std::max(peakBytes_, bytesInUse()); }

void StateDB::dropPackedRows() {
    // Each row goes back to the zero row through forgetRow. The word count and the spill file are
    // then reset as a whole.
    for (size_t r = 0; r < rows_.size(); ++r) forgetRow(r);
    packedWords_ = 0;
    if (spill_) spill_->clear();
}

void StateDB::restartWriting() {
    // Does nothing for a history that was never allocated.
    if (!allocated_) return;
    // Drops the backward copy, since it was built from the pass that is being discarded.
    copy_.reset();
    dropPackedRows();
    const uint64_t generations = static_cast<uint64_t>(generations_);
    const uint64_t slots = ringSlotsFor(generations);
    const uint64_t values = numberOfCells_ * slots * static_cast<uint64_t>(numberOfBlocks_);
    // A fresh ring reads 0; one already there is marked stale, which reads 0
    // too, and is zeroed row by row only where a writer does not fill it
    // whole (zeroing it all here writes the whole ring once more).
    uint8_t stale = 0;
    // ringSlots_ is 0 after finishWriting released the ring, so a fresh zeroed ring is allocated
    // here. A failure is reported as running out of memory at generation 0, naming the ring's
    // bytes.
    if (ringSlots_ == 0) {
        if (TimeStoFull::AllocateTimeStoFullMemory(ring_, values, false) != 1) {
            reportOutOfMemoryWhilePacking(0, values * sizeof(int32_t));
        }
        ringValues_ = ring_.values32();
    } else if (ringValues_ != nullptr) {
        stale = 1;
    }
    ringStale_.assign(static_cast<size_t>(slots) * static_cast<size_t>(numberOfBlocks_), stale);
    // Generation 0 lands in slot 0 again, as it did right after allocateHistory.
    ringStart_ = 0;
    ringSlots_ = static_cast<int>(slots);
    notePeak();
}

void StateDB::setOutlook(HistoryOutlook outlook) {
    outlook_ = std::move(outlook);
    // Before allocation, allocateHistory computes the cap itself from the stored outlook.
    if (allocated_) {
        expectedCap_ = history_outlook::historyCap(outlook_, numberOfCells_, layers_, generations_ - 1);
    }
}
