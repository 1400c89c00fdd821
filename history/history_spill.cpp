/*
 * Keeps history rows in a scratch file in the history folder: each block of words is appended at a
 * page-aligned offset and handed back as a shared read-write mapping of that part of the file.
 * open makes the file with mkstemp and unlinks it at once. append writes with pwrite and then
 * maps. release and clear unmap, and clear also truncates. end_ is the next page-aligned write
 * offset, and mappings_ keeps each returned pointer's mapped length, so munmap always gets the
 * size mmap was given.
 */
#include "history/history_spill.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "foundations/exception.h"
#include "foundations/memory_size.h"

namespace {

uint64_t pageBytes() {
    const long page = sysconf(_SC_PAGESIZE);
    // Falls back to 4096 bytes when sysconf gives no page size.
    return page > 0 ? static_cast<uint64_t>(page) : 4096u;
}

}  // namespace

std::unique_ptr<HistorySpillFile> HistorySpillFile::open(const std::string& folder,
                                                         std::string& why) {
    std::string name = folder;
    if (!name.empty() && name.back() != '/') name += '/';
    name += "vastrid2-history-XXXXXX";
    // mkstemp rewrites the six X's in place with a unique suffix, so it needs a writable,
    // NUL-terminated buffer rather than the string's own data.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    const int descriptor = mkstemp(path.data());
    if (descriptor < 0) {
        why = std::string(std::strerror(errno));
        return nullptr;
    }
    // The descriptor is not inherited by programs started through exec.
    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    // Removed at once: the open descriptor and the mappings keep it alive.
    unlink(path.data());
    return std::unique_ptr<HistorySpillFile>(new HistorySpillFile(descriptor, folder));
}

HistorySpillFile::~HistorySpillFile() {
    for (const auto& mapping : mappings_) munmap(mapping.first, mapping.second);
    close(descriptor_);
}

uint64_t* HistorySpillFile::append(const uint64_t* words, size_t count) {
    const uint64_t page = pageBytes();
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(uint64_t);
    // Rounded up to whole pages so the next block also starts on a page boundary, as mmap's offset
    // requires: 600 words are 4800 bytes, mapped as 8192 with 4096-byte pages.
    const uint64_t mapped = (bytes + page - 1) / page * page;
    const uint64_t start = end_;
    const char* from = reinterpret_cast<const char*>(words);
    uint64_t written = 0;
    int error = 0;
    // A 32-bit build without large-file offsets stops at 2 GiB of file.
    const uint64_t largestOffset = sizeof(off_t) >= 8 ? UINT64_MAX : uint64_t{0x7fffffff};
    // Written as a subtraction so that start + mapped cannot overflow before the comparison.
    if (start > largestOffset || mapped > largestOffset - start) error = EFBIG;
    while (error == 0 && written < bytes) {
        const ssize_t n = pwrite(descriptor_, from + written, static_cast<size_t>(bytes - written),
                                 static_cast<off_t>(start + written));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes is reported as a full disk.
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<uint64_t>(n);
    }
    void* view = MAP_FAILED;
    if (error == 0) {
        view = mmap(nullptr, static_cast<size_t>(mapped), PROT_READ | PROT_WRITE, MAP_SHARED,
                    descriptor_, static_cast<off_t>(start));
        if (view == MAP_FAILED) error = errno;
    }
    // end_ is left unchanged, so a later append writes from the same offset again.
    if (error != 0) {
        std::ostringstream text;
        text << "The part of the demographic history kept on disk cannot grow in the folder '"
             << folder_ << "' (HistoryFolder): it holds " << memory_size::describe(end_)
             << " there and " << memory_size::describe(mapped)
             << " more cannot be written or mapped (" << std::strerror(error) << "; "
             << (freeDiskBytes(folder_) == UINT64_MAX
                     ? std::string("unknown")
                     : memory_size::describe(freeDiskBytes(folder_)))
             << " free). Free disk space there, name a folder with more room in HistoryFolder, "
                "raise HistoryMemoryLimit, or choose a smaller EndTime.";
        throw TOutOfMemory(text.str().c_str());
    }
    // Advances by the padded size, not by the bytes written, to keep every block page-aligned.
    end_ = start + mapped;
    uint64_t* result = static_cast<uint64_t*>(view);
    mappings_[result] = static_cast<size_t>(mapped);
    return result;
}

void HistorySpillFile::release(uint64_t* words) {
    const auto found = mappings_.find(words);
    // Pointers that append did not return, or that were already released, are ignored.
    if (found == mappings_.end()) return;
    munmap(found->first, found->second);
    mappings_.erase(found);
}

void HistorySpillFile::clear() {
    for (const auto& mapping : mappings_) munmap(mapping.first, mapping.second);
    mappings_.clear();
    // If truncation fails, end_ stays as it was and later blocks go after the old data.
    if (ftruncate(descriptor_, 0) == 0) end_ = 0;
}

uint64_t freeDiskBytes(const std::string& folder) {
    struct statvfs info;
    // UINT64_MAX is what append's error message shows as unknown free space.
    if (statvfs(folder.c_str(), &info) != 0) return UINT64_MAX;
    return memory_size::product(static_cast<uint64_t>(info.f_bavail),
                                static_cast<uint64_t>(info.f_frsize));
}

bool folderIsInMemory(const std::string& folder) {
    struct statfs info;
    if (statfs(folder.c_str(), &info) != 0) return false;
    constexpr long kTmpfsMagic = 0x01021994;
    constexpr long kRamfsMagic = static_cast<long>(0x858458f6);
    return static_cast<long>(info.f_type) == kTmpfsMagic ||
           static_cast<long>(info.f_type) == kRamfsMagic;
}
