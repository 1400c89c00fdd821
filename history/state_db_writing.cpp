// Writing the demographic history: the staging ring's generations, its
// packing into rows, stores outside the ring and the 16-bit check's message.
#include "history/state_db.h"

#include <algorithm>
#include <new>
#include <sstream>
#include <vector>

#include "app/world.h"
#include "demography/cell.h"
#include "history/backward_history.h"
#include "history/state_db_support.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "foundations/memory_size.h"

using namespace state_db_detail;

namespace {

// Names a series within a layer for the overflow message. Any number not matched by an earlier
// case, the west series included, reads as immigrants from the west.
const char* seriesName(int series) {
    switch (series) {
        case kSeriesN: return "number of individuals";
        case kSeriesFromNorth: return "immigrants from the north";
        case kSeriesFromSouth: return "immigrants from the south";
        case kSeriesFromEast: return "immigrants from the east";
        default: return "immigrants from the west";
    }
}

}  // namespace

// --- StateOfDemes ------------------------------------------------------------

void StateOfDemes::set_migrBetweenDemes(const int& i, const int& j, const int& value,
                                        const int& t) {
    // A deme has no migration to itself, so the store is logged and dropped without touching the
    // database.
    if (i == j) {
        AOS << "StateOfDemes::set_migrBetweenDemes(const int& i, const int& j): Try to set a "
               "migration between the same deme (i=j!!!)"
            << "\n";
        return;
    }
    const int layers = database->layers();
    if (layers < 2) return;
    assert(i >= 0 && i < layers && j >= 0 && j < layers);
    if (i < 0 || i >= layers || j < 0 || j >= layers) return;
    // This mirrors get_migrBetweenDemes: the value goes through store into the block of the layer
    // pair, at this deme's history index.
    database->store(database->betweenLayersBlock(i, j), t, index, value);
}

// Returns a row to the shared zero row. A row on disk hands its space back to the spill file, and
// an owned heap row is freed. Its words leave packedWords_, so bytesInUse counts only live rows.
void StateDB::forgetRow(size_t row) {
    if (rowPlace_[row] == kRowOnDisk) spill_->release(rows_[row]);
    rowPlace_[row] = kRowOnHeap;
    packedWords_ -= rowSizes_[row];
    ownedRows_[row].reset();
    rowSizes_[row] = 0;
    rows_[row] = zeroRow_.get();
}

// A null packed pointer throws through reportOutOfMemoryWhilePacking before the old row is
// forgotten, so a failed allocation leaves the row as it was.
void StateDB::replaceRow(size_t row, std::unique_ptr<uint64_t[]> packed, size_t words, int t) {
    if (!packed) reportOutOfMemoryWhilePacking(t, words * sizeof(uint64_t));
    forgetRow(row);
    ownedRows_[row] = std::move(packed);
    rows_[row] = ownedRows_[row].get();
    rowSizes_[row] = words;
    packedWords_ += words;
}

// Moves the first words of packScratch_ into the row. The row goes on the heap while memory use
// plus the row stays within memoryCap(). Otherwise it is appended to the spill file, which is
// opened at the first need.
void StateDB::keepScratchRow(size_t row, size_t words, int t) {
    forgetRow(row);
    const uint64_t bytes = static_cast<uint64_t>(words) * sizeof(uint64_t);
    const uint64_t cap = memoryCap();
    // A cap of kUint64Max means no cap, and the sum is then not checked.
    if (cap == kUint64Max || bytesInUse() + bytes <= cap) {
        // Rows stay in 4 KiB pages: huge pages for them cost more system
        // time than their fewer faults save (bench/README.md).
        std::unique_ptr<uint64_t[]> packed(new (std::nothrow) uint64_t[words]);
        // The nothrow allocation lets a failure be reported with the generation and the bytes
        // wanted, instead of an unannotated bad_alloc.
        if (!packed) reportOutOfMemoryWhilePacking(t, bytes);
        std::copy(packScratch_.data(), packScratch_.data() + words, packed.get());
        replaceRow(row, std::move(packed), words, t);
        return;
    }
    // memoryLimit_ is the hard limit. Passing only the cap while staying under this limit does not
    // force a spill file.
    const bool pastLimit = memoryLimit_ != kUint64Max && bytesInUse() + bytes > memoryLimit_;
    if (!spill_) {
        std::string why;
        spill_ = HistorySpillFile::open(spillFolder_, why);
        // Only the expected size was exceeded and no file can be made, so the expected size is
        // given up (expectedCap_ set to its maximum) and the same row is kept again by this
        // function.
        if (!spill_ && !pastLimit) {
            // Only the expected size is passed: the rows stay in memory.
            AOS << "INFO: the demographic history outgrew the "
                << memory_size::describe(expectedCap_)
                << " expected for it at generation " << t
                << " and no file can be made in the folder '" << spillFolder_
                << "' (HistoryFolder): " << why << "; it keeps its values in memory."
                << std::endl;
            expectedCap_ = kUint64Max;
            keepScratchRow(row, words, t);
            return;
        }
        // Past the hard limit with no file, the run cannot continue and stops with TOutOfMemory.
        if (!spill_) {
            std::ostringstream text;
            text << "The demographic history outgrew its memory limit (" << limitOrigin_
                 << ") at generation " << t << ", but its file cannot be made in the folder '"
                 << spillFolder_ << "' (HistoryFolder): " << why
                 << ". Name a writable folder in HistoryFolder, or raise HistoryMemoryLimit.";
            throw TOutOfMemory(text.str().c_str());
        }
    }
    // No bytes on disk yet means this is the first spilled row. One INFO line says whether the
    // limit or only the expected size was reached.
    if (spill_->bytesOnDisk() == 0) {
        if (pastLimit || memoryLimit_ <= expectedCap_) {
            AOS << "INFO: the demographic history reached its memory limit of "
                << memory_size::describe(memoryLimit_) << " (" << limitOrigin_
                << ") at generation " << t;
        } else {
            AOS << "INFO: the demographic history outgrew the "
                << memory_size::describe(expectedCap_)
                << " of memory expected for it (its values vary more than foreseen) at "
                   "generation "
                << t;
        }
        AOS << "; its later values go to a file in the folder '" << spillFolder_
            << "', removed at the end of the run." << std::endl;
    }
    // The spill file's returned pointer serves as the row, and kRowOnDisk makes forgetRow release
    // it there rather than free it.
    rows_[row] = spill_->append(packScratch_.data(), words);
    rowPlace_[row] = kRowOnDisk;
    peakDiskBytes_ = std::max(peakDiskBytes_, spill_->bytesOnDisk());
}

// Packs each series' ring slots into that series' row for the ring's chunk, then marks the slots
// stale so they can be reused. It finally extends the backward copy by this chunk, or drops the
// copy.
void StateDB::packRing() {
    const int chunk = ringStart_ >> packed_history::kChunkShift;
    // The last chunk may be shorter than the ring. With generations_ = 100, ringStart_ = 64 and 64
    // ring slots, only 36 slots are packed.
    const int slots = std::min(ringSlots_, generations_ - ringStart_);
    for (int b = 0; b < numberOfBlocks_; ++b) {
        int32_t* values = ringValues_ + static_cast<size_t>(b) *
                                            static_cast<size_t>(ringSlots_) * numberOfCells_;
        // A generation never written since the last packing holds 0.
        for (int s = 0; s < slots; ++s) {
            const size_t ringRow =
                static_cast<size_t>(b) * static_cast<size_t>(ringSlots_) + static_cast<size_t>(s);
            // A stale slot still holds the previous chunk's values. Zeroing it here makes a
            // generation never written in this chunk pack as 0.
            if (ringStale_[ringRow]) clearStaleRow(ringRow);
        }
        const size_t words = packed_history::packRowInScratch(values, numberOfCells_, numberOfCells_,
                                                              slots, false, packScratch_);
        keepScratchRow(rowOf(b, chunk), words, ringStart_);
        const size_t first = static_cast<size_t>(b) * static_cast<size_t>(ringSlots_);
        // Slots are marked stale rather than zeroed, so the zeroing waits until a slot is used
        // again or packed again.
        std::fill(ringStale_.begin() + static_cast<std::ptrdiff_t>(first),
                  ringStale_.begin() + static_cast<std::ptrdiff_t>(first) + slots, uint8_t{1});
    }
    notePeak();
    if (copy_) {
        // The ring still holds the values just packed (stale only marks them).
        if (memoryCap() > copyMadeUnderCap_) {
            copy_.reset();  // the history may now take the memory the copy was given
        } else {
            const uint64_t* packed[kMaxHistoryBlocks];
            // The copy is built from both the ring's raw values and the rows just packed for this
            // chunk.
            for (int b = 0; b < numberOfBlocks_; ++b) packed[b] = rows_[rowOf(b, chunk)];
            copy_->copyChunkFromRing(ringValues_, static_cast<size_t>(ringSlots_), chunk, slots,
                                     packed);
        }
    }
}

// Records the cap at this moment. packRing later drops the copy once memoryCap() rises above it.
void StateDB::copyWhileWriting(std::unique_ptr<BackwardHistory> copy, bool betweenLayers) {
    copy_ = std::move(copy);
    copyMadeUnderCap_ = memoryCap();
    copyBetweenLayers_ = betweenLayers;
}

// The copy is handed out only after writing finished, and ownership moves out, so a second call
// gets null. A copy made for the other betweenLayers choice is discarded.
std::unique_ptr<BackwardHistory> StateDB::takeBackwardCopy(bool betweenLayers) {
    if (!copy_ || !writingFinished()) return nullptr;
    std::unique_ptr<BackwardHistory> copy = std::move(copy_);
    if (copyBetweenLayers_ != betweenLayers) copy.reset();
    return copy;
}

uint64_t StateDB::backwardCopyBytes() const { return copy_ ? copy_->bytesInUse() : 0; }

// Packs the current ring, then starts the ring at the chunk holding t. With a chunk of 64, t = 200
// gives ringStart_ = 192.
void StateDB::advanceRingTo(int t) {
    packRing();
    // Chunks skipped over were never written: they keep the zero row.
    ringStart_ = t & ~(packed_history::kChunkLength - 1);
}

// Gives a ring row to read and update. A stale row is zeroed first so the caller starts from 0s.
// It returns null for generations before the ring, past the end, or after finishWriting.
int32_t* StateDB::stagedRow(int block, int t) {
    assert(allocated_ && block >= 0 && block < numberOfBlocks_);
    if (ringSlots_ == 0 || t < ringStart_ || t >= generations_) return nullptr;
    if (t - ringStart_ >= ringSlots_) advanceRingTo(t);
    const size_t ringRow = ringRowOf(block, t);
    if (ringStale_[ringRow]) clearStaleRow(ringRow);
    return ringValues_ + ringRow * numberOfCells_;
}

// Unlike stagedRow, this clears the stale flag without zeroing. The caller must write every cell,
// or the previous chunk's values would be packed.
int32_t* StateDB::rowToFill(int block, int t) {
    assert(allocated_ && block >= 0 && block < numberOfBlocks_);
    if (ringSlots_ == 0 || t < ringStart_ || t >= generations_) return nullptr;
    if (t - ringStart_ >= ringSlots_) advanceRingTo(t);
    const size_t ringRow = ringRowOf(block, t);
    ringStale_[ringRow] = 0;
    return ringValues_ + ringRow * numberOfCells_;
}

void StateDB::clearStaleRow(size_t ringRow) {
    int32_t* values = ringValues_ + ringRow * numberOfCells_;
    std::fill(values, values + numberOfCells_, 0);
    ringStale_[ringRow] = 0;
}

// Packs the last ring, then frees the ring and the scratch space. Setting ringSlots_ to 0 makes a
// second call return early, and stores and staged rows then go to packed rows or get null.
void StateDB::finishWriting() {
    if (!allocated_ || ringSlots_ == 0) return;
    packRing();
    if (bytesOnDisk() > 0) {
        AOS << "INFO: the demographic history holds " << memory_size::describe(bytesInUse())
            << " in memory (with its staging ring) and " << memory_size::describe(bytesOnDisk())
            << " on disk." << std::endl;
    }
    ring_.release();
    ringValues_ = nullptr;
    ringSlots_ = 0;
    ringStale_.clear();
    ringStale_.shrink_to_fit();
    // With ringStart_ at generations_, every chunk counts as packed for reads such as
    // readCellChunk.
    ringStart_ = generations_;  // every generation is packed
    packScratch_.clear();
    packScratch_.shrink_to_fit();
}

// Checks the store's bounds and throws on any out-of-range coordinate. A generation at or after
// ringStart_ moves the ring there and retries. An earlier generation changes its packed row.
void StateDB::storeOutsideRing(int block, int t, int index, int value) {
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
    if (t >= ringStart_ && ringSlots_ > 0) {
        advanceRingTo(t);
        store(block, t, index, value);  // now within the ring
        return;
    }
    storeIntoPackedRow(block, t, index, value);
}

void StateDB::storeIntoPackedRow(int block, int t, int index, int value) {
    // The copy was built from the packed values, and this store changes one of them, so the copy
    // no longer matches.
    copy_.reset();  // it holds the value this store replaces
    const size_t row = rowOf(block, t >> packed_history::kChunkShift);
    const unsigned slot = static_cast<unsigned>(t) & (packed_history::kChunkLength - 1);
    // The shared zero row is never written in place. storeInPlace returns false when the value
    // falls outside the cell's packed range.
    if (rows_[row] != zeroRow_.get() &&
        packed_history::storeInPlace(rows_[row], numberOfCells_, static_cast<size_t>(index), slot,
                                     value)) {
        return;
    }
    // Storing 0 into the zero row changes nothing, so no row is allocated.
    if (rows_[row] == zeroRow_.get() && value == 0) return;
    // The value lies outside the cell's packed range: pack the row again.
    std::vector<int32_t> values(numberOfCells_ * packed_history::kChunkLength);
    packed_history::unpackRow(rows_[row], numberOfCells_, values.data());
    values[slot * numberOfCells_ + static_cast<size_t>(index)] = value;
    size_t words = 0;
    std::unique_ptr<uint64_t[]> packed =
        packed_history::packRow(values.data(), numberOfCells_, numberOfCells_,
                                packed_history::kChunkLength, false, packScratch_, words);
    replaceRow(row, std::move(packed), words, t);
    notePeak();
}

// Logs the failure and then throws TOutOfMemory with the memory and disk in use, the bytes wanted,
// the limit and its origin, and the most the values could need, so it never returns.
void StateDB::reportOutOfMemoryWhilePacking(int t, uint64_t wanted) const {
    AOS << "ERROR: the demographic history could not get memory for the values of generation "
        << t << "\n";
    std::ostringstream text;
    text << "The demographic history ran out of memory at generation " << t << ": it holds "
         << memory_size::describe(bytesInUse()) << " in memory";
    if (bytesOnDisk() > 0) text << " and " << memory_size::describe(bytesOnDisk()) << " on disk";
    text << ", and " << memory_size::describe(wanted)
         << " more cannot be had although its limit (";
    if (memoryLimit_ == kUint64Max) {
        text << "none";
    } else {
        text << memory_size::describe(memoryLimit_) << ", " << limitOrigin_;
    }
    text << ") was not reached: the machine has less memory than at the start. It would need "
            "at most "
         << memory_size::describe(widestRowsBytes(numberOfCells_, layers_, generations_ - 1,
                                                  shortMode_))
         << " for its values, memory and disk together. Settings file '" << settingsFileOf(owner)
         << "': set HistoryMemoryLimit below the memory this run can have (the rest goes to "
            "disk), choose a smaller EndTime, or use a coarser grid.";
    throw TOutOfMemory(text.str().c_str());
}

// A migrant leaving toward the north arrives in the north cell from its south, so each count is
// stored at the neighbour in the series of the opposite direction. Missing neighbours are skipped.
void StateDB::setMigrationRArrive(const int& t, cell* c, const int& layer, const int& toNorth,
                                  const int& toSouth, const int& toEast, const int& toWest) {
    if (c->north != nullptr) store(seriesBlock(layer, kSeriesFromSouth), t, c->north->dbIndex, toNorth);
    if (c->south != nullptr) store(seriesBlock(layer, kSeriesFromNorth), t, c->south->dbIndex, toSouth);
    if (c->east != nullptr) store(seriesBlock(layer, kSeriesFromWest), t, c->east->dbIndex, toEast);
    if (c->west != nullptr) store(seriesBlock(layer, kSeriesFromEast), t, c->west->dbIndex, toWest);
}

void StateDB::setMigrationRArrive_BetweenDemes(const int& t, cell* c, const int& i, const int& j,
                                               const int& value) {
    // A null cell is ignored. Otherwise the store goes through that cell's own history, which
    // checks the layer pair.
    if (c == nullptr) return;
    c->history->set_migrBetweenDemes(i, j, value, t);
}

// Builds the message for a value that does not fit the 16-bit form and throws TException. Blocks
// below kSeriesPerLayer * layers_ are per-layer series: the remainder gives the series and the
// quotient the layer. Later blocks hold migrants between the two layers.
void StateDB::reportShortOverflow(int block, int t, int index, int value) const {
    const StateOfDemes& e = entries_[static_cast<size_t>(index)];
    std::ostringstream text;
    text << "The value " << value << " (";
    if (block < kSeriesPerLayer * layers_) {
        text << seriesName(block % kSeriesPerLayer) << ", layer " << block / kSeriesPerLayer;
    } else {
        // Only two layers are assumed here: the first between-layers block reads as layer 0 to 1,
        // and any later one as 1 to 0.
        const int from = block - kSeriesPerLayer * layers_ == 0 ? 0 : 1;  // two layers only
        text << "migrants from layer " << from << " to layer " << 1 - from;
    }
    text << ") of ";
    // A history entry without an owner cell is named by its history index instead of its row and
    // column.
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
