#pragma once
// What the history is expected to take, foreseen before the first generation.
// A packed row gives each cell as many words as the bits its 64 values span,
// so the history's size follows from the cells the populations reach, when,
// and how widely their values vary once there. The history holds itself to
// the expected size with a margin (what outgrows it goes to disk, as past
// HistoryMemoryLimit), and the backward copy to its own expected size: the
// peak that --check predicts is then a figure the run does not pass.

#include <cstdint>
#include <vector>

namespace history_outlook {
// Room given above the expected sizes: a quarter more, and at least 64 MiB.
constexpr uint64_t kMarginQuarters = 5;
constexpr uint64_t kLeastRoom = uint64_t{64} << 20;
}  // namespace history_outlook

struct HistoryOutlook {
    // Per chunk of 64 generations, over every row (series and layer) of it:
    std::vector<uint64_t> dataWords;        // the cells' expected data words
    std::vector<uint64_t> occupiedRecords;  // cells and layers expected to hold anyone
    uint64_t leastRoom = history_outlook::kLeastRoom;  // the tests make it small
    bool known() const { return !dataWords.empty(); }
};

namespace history_outlook {

// Expected bytes of the packed rows: the header of every cell in every row and
// the expected data.
uint64_t expectedRowBytes(const HistoryOutlook& outlook, uint64_t cells, int layers, int endTime);

// The most the history keeps in memory by its outlook: its resident parts and
// the expected rows with the margin. UINT64_MAX when the outlook is unknown.
uint64_t historyCap(const HistoryOutlook& outlook, uint64_t cells, int layers, int endTime);

// The most the backward copy takes by the outlook: the headers of every
// record and, with the margin, the expected data of the records that
// `lineages` lineages (every gene of every genealogy of the run) can read: in
// a chunk of 64 generations one lineage reads at most 65 records (it moves at
// most once a generation, and reads the generation before the chunk).
// UINT64_MAX when the outlook is unknown.
uint64_t copyCap(const HistoryOutlook& outlook, uint64_t cells, int layers, int endTime,
                 uint64_t lineages);

}  // namespace history_outlook
