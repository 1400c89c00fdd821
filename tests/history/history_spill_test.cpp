// A history held to a memory limit keeps its rows beyond it in a file, and
// reads back the same values as one without a limit: values written
// generation by generation, stores into rows already on disk (in place and
// repacked), a forward pass started again, and the file leaves no name in
// its folder.

#include "history/history_spill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demography/cell.h"
#include "foundations/exception.h"
#include "history/state_db.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A row of `count` land cells with no neighbours.
struct Cells {
    explicit Cells(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            owned.push_back(std::make_unique<cell>());
            list.push_back(owned.back().get());
        }
    }
    std::vector<std::unique_ptr<cell>> owned;
    std::vector<cell*> list;
};

// A value that varies by cell, series and generation, widening with both.
int valueAt(int block, int t, int index) {
    const unsigned h = static_cast<unsigned>(t) * 2654435761u ^
                       static_cast<unsigned>(index) * 40503u ^ static_cast<unsigned>(block) * 977u;
    return static_cast<int>(h % static_cast<unsigned>(1 + t * (index % 7 + 1)));
}

void writeAll(StateDB& db) {
    const int blocks = kSeriesPerLayer * db.layers() + db.layers() * (db.layers() - 1);
    for (int t = 0; t <= db.endTime(); ++t) {
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < db.numberOfEntries(); ++i) db.store(b, t, i, valueAt(b, t, i));
        }
    }
    db.finishWriting();
}

void expectSameReads(const StateDB& a, const StateDB& b) {
    const int blocks = kSeriesPerLayer * a.layers() + a.layers() * (a.layers() - 1);
    for (int bl = 0; bl < blocks; ++bl) {
        for (int t = 0; t <= a.endTime(); ++t) {
            for (int i = 0; i < a.numberOfEntries(); ++i) {
                ASSERT_EQ(a.read(bl, t, i), b.read(bl, t, i))
                    << "series " << bl << ", generation " << t << ", cell " << i;
            }
        }
    }
}

TEST(HistorySpillTest, RowsBeyondTheLimitReadBackTheSameValues) {
    test_support::ScratchDir folder;
    for (int layers : {1, 2}) {
        Cells cells(1000);
        StateDB plain(nullptr, 1, 1, 1, 1000);
        StateDB limited(nullptr, 1, 1, 1, 1000);
        plain.buildFor(cells.list, layers, 400, false);
        const uint64_t resident = StateDB::residentHistoryBytes(1000, layers, 400);
        limited.setMemoryLimit(resident + 200000, folder.path(), "a test limit");
        limited.buildFor(cells.list, layers, 400, false);
        writeAll(plain);
        writeAll(limited);
        EXPECT_EQ(plain.bytesOnDisk(), 0u);
        EXPECT_GT(limited.bytesOnDisk(), 0u) << "nothing went to disk";
        EXPECT_LE(limited.peakBytesInUse(), resident + 200000);
        expectSameReads(plain, limited);
        // Stores into a generation already packed: one within the cell's
        // range (in place, on disk) and one beyond it (the row packed again).
        for (StateDB* db : {&plain, &limited}) {
            db->store(0, 350, 17, valueAt(0, 350, 17) == 0 ? 1 : 0);
            db->store(1, 360, 999, 2000000000);
        }
        expectSameReads(plain, limited);
        EXPECT_TRUE(fs::is_empty(folder.path())) << "the file kept its name";
        // A new forward pass starts from zero, on disk as in memory.
        plain.restartWriting();
        limited.restartWriting();
        EXPECT_EQ(limited.bytesOnDisk(), 0u);
        writeAll(plain);
        writeAll(limited);
        expectSameReads(plain, limited);
    }
}

// Without a limit the history holds itself to its outlook with the margin:
// what outgrows a foresight that expected no data goes to the file, and
// stays in memory when no file can be made there. Either way it reads back
// what a history without an outlook holds.
TEST(HistorySpillTest, AHistoryHeldToItsOutlookSpillsWhatOutgrowsIt) {
    test_support::ScratchDir folder;
    const int endTime = 400;
    HistoryOutlook outlook;
    outlook.dataWords.assign(7, 0);
    outlook.occupiedRecords.assign(7, 0);
    outlook.leastRoom = 100000;
    const uint64_t cap = history_outlook::historyCap(outlook, 1000, 1, endTime);
    for (const std::string& spillFolder : {folder.path(), std::string("/no/such/folder")}) {
        Cells cells(1000);
        StateDB plain(nullptr, 1, 1, 1, 1000);
        StateDB held(nullptr, 1, 1, 1, 1000);
        plain.buildFor(cells.list, 1, endTime, false);
        held.setMemoryLimit(UINT64_MAX, spillFolder, "none");
        held.buildFor(cells.list, 1, endTime, false);
        held.setOutlook(outlook);
        EXPECT_EQ(held.memoryCap(), cap);
        writeAll(plain);
        writeAll(held);
        expectSameReads(plain, held);
        if (spillFolder == folder.path()) {
            EXPECT_GT(held.bytesOnDisk(), 0u) << "nothing went to disk";
            EXPECT_LE(held.peakBytesInUse(), cap);
            EXPECT_TRUE(fs::is_empty(folder.path())) << "the file kept its name";
        } else {
            EXPECT_EQ(held.bytesOnDisk(), 0u);
            EXPECT_EQ(held.peakBytesInUse(), plain.peakBytesInUse());
        }
    }
}

TEST(HistorySpillTest, AFolderThatCannotTakeTheFileIsRefusedBeforeTheFirstGeneration) {
    Cells cells(3000);
    StateDB db(nullptr, 1, 1, 1, 3000);
    const uint64_t resident = StateDB::residentHistoryBytes(3000, 1, 100000);
    db.setMemoryLimit(resident + 1000, "/no/such/folder", "a test limit");
    try {
        db.buildFor(cells.list, 1, 100000, false);
        FAIL() << "a history that must spill into a missing folder was accepted";
    } catch (const TOutOfMemory& e) {
        const std::string message = e.message().c_str();
        EXPECT_NE(message.find("its file cannot be made in the folder '/no/such/folder'"),
                  std::string::npos)
            << message;
    }
    EXPECT_FALSE(db.allocated());
}

}  // namespace
