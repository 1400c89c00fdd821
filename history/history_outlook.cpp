/*
 * Turns the outlook's per-chunk expectations into byte figures, using checkedSum and
 * checkedProduct throughout. expectedRowBytes counts a header word per cell in every packed row
 * plus the expected data. historyCap adds the StateDB's resident bytes to that with the margin.
 * copyCap counts a 32-byte header for every backward-copy record, plus, with the margin, the data
 * of the occupied records that the given lineages can reach. An unknown outlook gives no cap.
 */
#include "history/history_outlook.h"

#include <algorithm>

#include "history/backward_history.h"
#include "history/packed_history.h"
#include "history/state_db.h"
#include "history/state_db_support.h"

namespace history_outlook {

using state_db_detail::checkedProduct;
using state_db_detail::checkedSum;

namespace {

// The larger of a quarter more and leastRoom more: 1 GiB gives 1.25 GiB, while 100 MiB gives 164
// MiB. The quarter wins above 256 MiB.
uint64_t withMargin(uint64_t bytes, uint64_t leastRoom) {
    const uint64_t margin = checkedProduct(bytes, kMarginQuarters) / 4;
    return std::max(margin, checkedSum(bytes, leastRoom));
}

uint64_t sumOf(const std::vector<uint64_t>& values) {
    uint64_t total = 0;
    for (uint64_t v : values) total = checkedSum(total, v);
    return total;
}

}  // namespace

uint64_t expectedRowBytes(const HistoryOutlook& outlook, uint64_t cells, int layers, int endTime) {
    if (endTime < 0) return 0;
    // Generations run from 0 to endTime, hence endTime + 1. Each chunk has one row per block of
    // the given layers.
    const uint64_t rows = checkedProduct(state_db_detail::chunksFor(static_cast<uint64_t>(endTime) + 1),
                                         static_cast<uint64_t>(state_db_detail::blocksFor(layers)));
    const uint64_t headerWords =
        checkedProduct(rows, checkedSum(cells, 1 + packed_history::kPaddingWords));
    return checkedProduct(checkedSum(headerWords, sumOf(outlook.dataWords)), sizeof(uint64_t));
}

uint64_t historyCap(const HistoryOutlook& outlook, uint64_t cells, int layers, int endTime) {
    if (!outlook.known()) return state_db_detail::kUint64Max;
    return checkedSum(StateDB::residentHistoryBytes(cells, layers, endTime),
                      withMargin(expectedRowBytes(outlook, cells, layers, endTime), outlook.leastRoom));
}

uint64_t copyCap(const HistoryOutlook& outlook, uint64_t cells, int layers, int endTime,
                 uint64_t lineages) {
    if (!outlook.known() || endTime < 0) return state_db_detail::kUint64Max;
    const uint64_t chunks = state_db_detail::chunksFor(static_cast<uint64_t>(endTime) + 1);
    const uint64_t records = checkedProduct(checkedProduct(cells, static_cast<uint64_t>(layers)), chunks);
    const uint64_t headers = checkedProduct(records, BackwardHistory::kHeaderBytes);
    // At most 65 records per lineage per chunk.
    const uint64_t readable = checkedProduct(lineages, packed_history::kChunkLength + 1);
    uint64_t dataWords = 0;
    for (size_t k = 0; k < outlook.dataWords.size(); ++k) {
        const uint64_t occupied = outlook.occupiedRecords[k];
        uint64_t words = outlook.dataWords[k];
        // The records read are the occupied ones (lineages live where people
        // do), each of about the chunk's mean width.
        if (occupied > readable) words = checkedProduct(words / occupied + 1, readable);
        dataWords = checkedSum(dataWords, words);
    }
    return checkedSum(headers, withMargin(checkedProduct(dataWords, sizeof(uint64_t)), outlook.leastRoom));
}

}  // namespace history_outlook
