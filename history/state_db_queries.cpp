// Queries of the demographic history beyond the inline reads of state_db.h.
#include "history/state_db.h"

#include <algorithm>

#include "foundations/log.h"

// Returns the migrants between layers i and j of this deme at generation t, read from the database
// block for that pair at this deme's history index. A pair with i equal to j is logged and gives
// 0.
int StateOfDemes::get_migrBetweenDemes(const int& i, const int& j, const int& t) const {
    if (i == j) {
        threadLog() << "StateOfDemes::get_migrBetweenDemes(const int& i, const int& j): Try to get a "
               "migration between the same deme (i=j!!!)"
            << "\n";
        return 0;
    }
    const int layers = database->layers();
    // With fewer than two layers there is no between-layers block to read, so the answer is 0.
    if (layers < 2) return 0;
    assert(i >= 0 && i < layers && j >= 0 && j < layers);
    // This repeats the assert so that builds with NDEBUG, where assert does nothing, still never
    // pass an out-of-range layer to betweenLayersBlock.
    if (i < 0 || i >= layers || j < 0 || j >= layers) return 0;
    return database->read(database->betweenLayersBlock(i, j), t, index);
}

// Scans forward from generation 0. In the packed part it asks each chunk's row for its largest
// value at this index and skips the whole chunk when that is at most 0. It returns -1 when no
// generation holds a positive value.
int StateDB::firstGenerationAboveZero(int block, int index) const {
    checkAccess(block, 0, index);
    constexpr int kChunk = packed_history::kChunkLength;
    int t = 0;
    while (t < generations_) {
        if (t < ringStart_) {
            const uint64_t* row = rows_[rowOf(block, t >> packed_history::kChunkShift)];
            if (packed_history::largestValue(row, static_cast<size_t>(index)) <= 0) {
                // t | (kChunk - 1) is the last generation of t's chunk, so adding 1 lands on the
                // next chunk's first generation. With a chunk of 64, t = 70 jumps to 128.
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

void StateDB::readCellChunk(int block, int chunk, int index, int32_t* out) const {
    constexpr int kChunk = packed_history::kChunkLength;
    const int first = chunk << packed_history::kChunkShift;
    checkAccess(block, first, index);
    const int slots = std::min(kChunk, generations_ - first);
    // When the whole chunk lies below ringStart_, one packed row is decoded at once. Otherwise
    // some generations are still in the ring and are read one by one.
    if (first + slots <= ringStart_) {  // every generation of the chunk is packed
        packed_history::readCell(rows_[rowOf(block, chunk)], numberOfCells_,
                                 static_cast<size_t>(index), out);
    } else {
        for (int s = 0; s < slots; ++s) out[s] = read(block, first + s, index);
    }
    // Slots past the last generation are zeroed so out always holds kChunk values. With a chunk of
    // 64, generations_ = 100 and chunk 1 (first = 64), 36 slots are read and 28 zeroed.
    std::fill(out + slots, out + kChunk, 0);
}
