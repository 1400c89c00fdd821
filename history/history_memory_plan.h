#pragma once
// How much memory the demographic history and its backward copy may take,
// and where the rest goes. The limit is HistoryMemoryLimit (GiB) when given;
// otherwise three quarters of the memory this run can have at its start: the
// machine's available memory, or less where the job is held to a limit (its
// cgroup's memory limit, an address-space limit set by `ulimit -v`). The
// other quarter is left to the world, the genealogies and the system's cache
// of the spilled part. What does not fit goes to a file in HistoryFolder
// (default: $TMPDIR, else the working directory).

#include <cstdint>
#include <string>

class TSettings;

// The most memory the run can have, and why.
struct MemoryCeiling {
    uint64_t bytes = 0;  // 0: unknown (no limit is applied then)
    // Says what the figure is, for the messages: "this machine has 21.10 GiB
    // available", "the job's cgroup limit (memory.max) of 8.00 GiB", "the
    // address-space limit (ulimit -v) of 10.00 GiB".
    std::string what;
    bool addressSpace = false;  // an address-space limit: mapped files count too
};

// The smallest of the limits that apply to this process now.
MemoryCeiling currentMemoryCeiling();
// What an address-space limit (ulimit -v) leaves this process, UINT64_MAX
// without one; what says so for the messages.
uint64_t addressSpaceRoom(std::string& what);

struct HistoryMemoryPlan {
    uint64_t limitBytes = UINT64_MAX;  // memory for the history and its backward copy
    bool limitGiven = false;           // HistoryMemoryLimit in the settings
    std::string limitOrigin;           // for the messages
    std::string folder;                // where the spill goes
    bool folderGiven = false;
    MemoryCeiling ceiling;
    // Under an address-space limit (ulimit -v), what it leaves: the spilled
    // part is mapped and counts towards it. UINT64_MAX without such a limit.
    uint64_t addressSpaceRoom = UINT64_MAX;
    std::string addressSpaceWhat;
};

// The plan from the settings (an absent settings object gives the automatic
// plan). Raises a TException naming the settings file, the key and the value
// for a value that is not a positive number of GiB, or a HistoryFolder that
// is not a writable folder.
HistoryMemoryPlan planHistoryMemory(TSettings* settings);

// The automatic limit for a ceiling: three quarters of it, UINT64_MAX when
// it is unknown.
uint64_t automaticHistoryLimit(const MemoryCeiling& ceiling);
