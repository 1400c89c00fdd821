#pragma once
// The part of the demographic history kept on disk when it outgrows its
// memory limit: packed rows written one after the other to a file of the
// history folder and read back through read-write mappings of that file, so
// the reads are the same pointer reads as for a row in memory. The mapped
// pages belong to the file, not to the program's own memory: the system keeps
// what it can in its cache and drops the rest, writing it to the file first.
//
// The file is removed from its folder as soon as it is made: its space comes
// back when the program ends, whatever the end (success, failure, signal,
// even a kill), and no other program can open it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class HistorySpillFile {
  public:
    // Makes the (already removed) file in folder; null with `why` set when it
    // cannot be made.
    static std::unique_ptr<HistorySpillFile> open(const std::string& folder, std::string& why);
    ~HistorySpillFile();
    HistorySpillFile(const HistorySpillFile&) = delete;
    HistorySpillFile& operator=(const HistorySpillFile&) = delete;

    // Writes count words at the end of the file (on a page boundary) and
    // returns them mapped. Raises a TException naming the folder and the
    // sizes when the disk cannot take them.
    uint64_t* append(const uint64_t* words, size_t count);
    // Unmaps words returned by append (their disk space is kept until clear).
    void release(uint64_t* words);
    // Unmaps everything and empties the file.
    void clear();
    // Bytes of the file (with the page padding).
    uint64_t bytesOnDisk() const { return end_; }
    const std::string& folder() const { return folder_; }

  private:
    HistorySpillFile(int descriptor, std::string folder)
        : descriptor_(descriptor), folder_(std::move(folder)) {}
    int descriptor_;
    std::string folder_;
    uint64_t end_ = 0;
    std::unordered_map<uint64_t*, size_t> mappings_;  // start -> mapped bytes
};

// Free bytes of the file system of folder for this user, UINT64_MAX when the
// system does not tell.
uint64_t freeDiskBytes(const std::string& folder);
// True when folder lies on a file system kept in memory (tmpfs): files
// there take memory, not disk.
bool folderIsInMemory(const std::string& folder);
