#include "foundations/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

// The test vectors of FIPS 180-2 (appendix B) and the empty message.
TEST(Sha256, GivesTheStandardTestVectors) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.message), c.digest) << c.message.size();
}

// Fed in pieces of any size, the digest is that of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    const std::string message =
        "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq" + std::string(100, 'z');
    const std::string whole = sha256Hex(message);
    for (size_t cut = 0; cut <= message.size(); ++cut) {
        Sha256 digest;
        digest.update(message.data(), cut);
        digest.update(message.data() + cut, message.size() - cut);
        EXPECT_EQ(digest.finishHex(), whole) << cut;
    }
}

std::string sha256sumOf(const std::string& path) {
    std::FILE* pipe = popen(("/usr/bin/sha256sum '" + path + "'").c_str(), "r");
    if (pipe == nullptr) return "";
    char buffer[65] = {};
    const size_t got = std::fread(buffer, 1, 64, pipe);
    pclose(pipe);
    return std::string(buffer, got);
}

// Files of every length around the 64-byte block and the padding limit (55, 56
// bytes), and one that spans the reader's chunks, agree with sha256sum.
TEST(Sha256, FilesAgreeWithSha256sum) {
    test_support::ScratchDir dir;
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 1000, 65536, 200001}) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>((i * 7919 + length) % 256);
        const std::string path = dir.write("f" + std::to_string(length), text);
        std::string digest;
        uint64_t size = 1234;
        ASSERT_TRUE(sha256OfFile(path, digest, size));
        EXPECT_EQ(size, length);
        EXPECT_EQ(digest, sha256sumOf(path)) << length;
    }
    std::string digest = "untouched";
    uint64_t size = 7;
    EXPECT_FALSE(sha256OfFile(dir.file("absent"), digest, size));
    EXPECT_EQ(digest, "untouched");
    EXPECT_EQ(size, 7u);
}

}  // namespace
