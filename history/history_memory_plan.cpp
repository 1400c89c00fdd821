/*
 * Works out how much memory the demographic history and its backward copy may take, and where the
 * rest spills. currentMemoryCeiling starts from /proc/meminfo's MemAvailable, then lets the
 * cgroup's limit less its use and the address-space rlimit less VmSize replace it, each only when
 * smaller or when nothing is known yet, and keeps a sentence saying which source won.
 * planHistoryMemory turns HistoryMemoryLimit (GiB) into bytes, or else takes three quarters of
 * that ceiling. It picks the spill folder from HistoryFolder, TMPDIR or the working directory, and
 * ends the run through refuseSettingsValue on a bad value.
 */
#include "history/history_memory_plan.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "foundations/exception.h"
#include "foundations/memory_size.h"

namespace {

// Binary GiB: a HistoryMemoryLimit of 0.5 becomes 536870912 bytes.
constexpr double kBytesPerGiB = 1024.0 * 1024.0 * 1024.0;

// A number from a one-line system file, 0 when absent or "max".
uint64_t readNumberFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    // A missing or empty file fails the read. The cgroup v2 word "max" means no limit. Both give
    // 0, which the callers treat as "no limit here".
    if (!(in >> text) || text == "max") return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Text with no leading digits leaves end at the start and gives 0; trailing non-digits are
    // ignored, so "12abc" reads as 12.
    if (errno != 0 || end == text.c_str()) return 0;
    return static_cast<uint64_t>(value);
}

uint64_t memInfoBytes(const char* field) {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    uint64_t kib = 0;
    std::string rest;
    // Lines look like "MemAvailable:  21000000 kB". The field name keeps its colon, and getline
    // drops the unit before the next pair is read.
    while (meminfo >> name >> kib) {
        std::getline(meminfo, rest);
        if (name == field) return kib * 1024u;
    }
    return 0;
}

uint64_t processBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    // Only the first word of each line is compared; a line that does not match is dropped whole,
    // so text values in other fields never reach the number read.
    while (status >> name) {
        if (name == field) {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024u;
        }
        std::string rest;
        std::getline(status, rest);
    }
    return 0;
}

// The memory the job's cgroup may still take (its limit less its use), 0 when
// no limit applies. Version 2 (memory.max) and version 1 (memory.limit_in_bytes).
uint64_t cgroupRoom(std::string& file, uint64_t& limit) {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::string v2;
    std::string v1;
    while (std::getline(groups, line)) {
        // A v2 line reads "0::/path" and a v1 line "N:memory:/path". The last matching line of
        // each kind wins, and an empty path leaves the root candidates below.
        if (line.rfind("0::", 0) == 0) v2 = line.substr(3);
        const size_t memory = line.find(":memory:");
        if (memory != std::string::npos) v1 = line.substr(memory + 8);
    }
    // Tried in order: v2 at the process's own group, v2 at the mount root, then the same two for
    // v1. With no v2 line the first pair equals the second.
    const std::string candidates[][2] = {
        {"/sys/fs/cgroup" + v2 + "/memory.max", "/sys/fs/cgroup" + v2 + "/memory.current"},
        {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
        {"/sys/fs/cgroup/memory" + v1 + "/memory.limit_in_bytes",
         "/sys/fs/cgroup/memory" + v1 + "/memory.usage_in_bytes"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes",
         "/sys/fs/cgroup/memory/memory.usage_in_bytes"},
    };
    for (const auto& pair : candidates) {
        const uint64_t value = readNumberFile(pair[0]);
        // Version 1 writes a huge number (a page short of 2^63) for no limit.
        if (value == 0 || value >= (uint64_t{1} << 62)) continue;
        // file and limit are set only for the first candidate that holds a real limit. Use at or
        // above the limit gives a room of 0; for example, a limit of 8 GiB with 6 GiB used leaves
        // 2 GiB.
        file = pair[0];
        limit = value;
        const uint64_t used = readNumberFile(pair[1]);
        return used < value ? value - used : 0;
    }
    return 0;
}

std::string gib(uint64_t bytes) {
    return memory_size::describe(bytes);
}

[[noreturn]] void refuse(TSettings& settings, const char* key, const std::string& value,
                         const std::string& why) {
    refuseSettingsValue(settings, key, value, why);
}

bool isWritableFolder(const std::string& folder) {
    // W_OK|X_OK asks to create and enter. Appending "/." fails for a path that is a plain file, so
    // only a directory passes.
    return access(folder.c_str(), W_OK | X_OK) == 0 && access((folder + "/.").c_str(), F_OK) == 0;
}

}  // namespace

MemoryCeiling currentMemoryCeiling() {
    MemoryCeiling ceiling;
    const uint64_t available = memInfoBytes("MemAvailable:");
    if (available > 0) {
        ceiling.bytes = available;
        ceiling.what = "this machine has " + gib(available) + " of memory available";
    }
    std::string file;
    uint64_t limit = 0;
    const uint64_t room = cgroupRoom(file, limit);
    // The cgroup counts only when it has a limit. Its room replaces MemAvailable when smaller, for
    // example 2 GiB of room against 21 GiB available.
    if (limit > 0 && (ceiling.bytes == 0 || room < ceiling.bytes)) {
        ceiling.bytes = room;
        ceiling.what =
            "the job's memory limit (" + file + ") of " + gib(limit) + " leaves " + gib(room);
    }
    std::string what;
    const uint64_t left = addressSpaceRoom(what);
    if (left != UINT64_MAX && (ceiling.bytes == 0 || left < ceiling.bytes)) {
        ceiling.bytes = left;
        ceiling.what = what;
        // Marks the ceiling as one that mapped files count against too.
        ceiling.addressSpace = true;
    }
    return ceiling;
}

uint64_t addressSpaceRoom(std::string& what) {
    struct rlimit addressSpace;
    // No limit, or a failed query, gives UINT64_MAX, which the callers read as "no address-space
    // limit".
    if (getrlimit(RLIMIT_AS, &addressSpace) != 0 || addressSpace.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    const uint64_t cap = static_cast<uint64_t>(addressSpace.rlim_cur);
    // VmSize is the process's virtual size, the figure RLIMIT_AS is checked against.
    const uint64_t used = processBytes("VmSize:");
    const uint64_t left = used < cap ? cap - used : 0;
    what = "the address-space limit (ulimit -v) of " + gib(cap) + " leaves " + gib(left);
    return left;
}

uint64_t automaticHistoryLimit(const MemoryCeiling& ceiling) {
    if (ceiling.bytes == 0) return UINT64_MAX;
    // Dividing first keeps the product within 64 bits for any ceiling and rounds down: 8 GiB gives
    // 6 GiB, and 10 bytes give 6.
    return ceiling.bytes / 4 * 3;
}

HistoryMemoryPlan planHistoryMemory(TSettings* settings) {
    HistoryMemoryPlan plan;
    plan.ceiling = currentMemoryCeiling();
    // Kept apart from the ceiling because the spilled part is mapped and counts towards this room
    // even when another limit is the smaller one.
    plan.addressSpaceRoom = addressSpaceRoom(plan.addressSpaceWhat);
    if (settings != nullptr && settings->parameterExists("HistoryMemoryLimit")) {
        const std::string text = settings->getParameter("HistoryMemoryLimit", true).c_str();
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The whole text must parse, so "6GiB" or "6 " is refused. The upper bound keeps value ×
        // 2^30 below 2^60 bytes.
        const bool whole = !text.empty() && end != nullptr && *end == '\0';
        // 2^30 GiB (an EiB) is beyond any machine; it keeps the bytes within 64 bits.
        if (!whole || errno == ERANGE || !std::isfinite(value) || value <= 0 ||
            value > 1073741824.0) {
            refuse(*settings, "HistoryMemoryLimit", text,
                   "is not a number of GiB above 0 (such as 6 or 0.5): it caps the memory of "
                   "the demographic history and its backward copy, the rest going to disk.");
        }
        // Truncates towards zero; a tiny positive value such as 1e-12 GiB becomes 0 bytes.
        plan.limitBytes = static_cast<uint64_t>(value * kBytesPerGiB);
        plan.limitGiven = true;
        plan.limitOrigin = "HistoryMemoryLimit=" + text + " in the settings file '" +
                           settings->fileName.c_str() + "'";
    } else {
        // An unknown ceiling (0) gives UINT64_MAX, reported as "no limit".
        plan.limitBytes = automaticHistoryLimit(plan.ceiling);
        plan.limitOrigin =
            plan.ceiling.bytes > 0
                ? "the automatic limit (three quarters of the memory the run can have: " +
                      plan.ceiling.what + ")"
                : std::string("no limit (the memory available is unknown)");
    }
    if (settings != nullptr && settings->parameterExists("HistoryFolder")) {
        const std::string folder = settings->getParameter("HistoryFolder", true).c_str();
        // An empty value is refused before access is asked.
        if (folder.empty() || !isWritableFolder(folder)) {
            refuse(*settings, "HistoryFolder", folder,
                   "is not a folder this run can write to: the part of the demographic history "
                   "that does not fit HistoryMemoryLimit goes there. Name an existing, writable "
                   "folder.");
        }
        plan.folder = folder;
        plan.folderGiven = true;
    } else {
        const char* temporary = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to ".".
        plan.folder = temporary != nullptr && *temporary != '\0' ? temporary : ".";
    }
    return plan;
}
