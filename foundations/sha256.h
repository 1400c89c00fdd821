#pragma once
// SHA-256 (FIPS 180-4) of a text or a file, for the provenance lines of the log:
// the digest of every input file lets a reader check that a rerun reads the
// same bytes.

#include <cstdint>
#include <string>

class Sha256 {
  public:
    Sha256();
    void update(const void* data, size_t length);
    // The digest as 64 lower-case hexadecimal digits; the object is spent after it.
    std::string finishHex();

  private:
    void compressBlock(const unsigned char* block);

    uint32_t state_[8];
    unsigned char buffer_[64];
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};

std::string sha256Hex(const std::string& bytes);

// Digest and size of a file read in binary; false (outputs untouched) when it
// cannot be opened or read.
bool sha256OfFile(const std::string& path, std::string& digestHex, uint64_t& sizeInBytes);
