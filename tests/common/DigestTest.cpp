/*
 * Compares SHA-256 results with fixed digests and with one another, whether the bytes arrive at
 * once, in pieces or from a file. The incremental hasher carries state between calls: update
 * extends it, current reads it without ending it, and finish returns the digest and resets it.
 * File hashing must agree with hashing the same bytes in memory and reports failures as POSIX
 * errors. The last test checks the layout and distinctness of generated UUID texts.
 */
#include "common/Digest.h"

#include <cctype>
#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace cvii {
namespace {

// Also the expected digest of a hasher that was just made or just finished, and of an empty file.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, KnownVectors)
{
    EXPECT_EQ(sha256Hex(""), kEmpty);
    EXPECT_EQ(sha256Hex("abc"), kAbc);
    // These 56 bytes plus the marker byte and the 8-byte length make 65, one more than a 64-byte
    // block, so the padding has to spill into a second block.
    EXPECT_EQ(
        sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // One million bytes are exactly 15,625 blocks of 64, so the final block consists of padding
    // alone.
    EXPECT_EQ(
        sha256Hex(std::string(1'000'000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, IncrementalEqualsOneShot)
{
    Sha256 hasher;
    hasher.update("a");
    // An empty piece in the middle must leave the state as it was.
    hasher.update("");
    hasher.update("bc");
    EXPECT_EQ(hexText(hasher.finish()), kAbc);
    // finish() starts over.
    EXPECT_EQ(hexText(hasher.finish()), kEmpty);
    hasher.update("abc");
    EXPECT_EQ(hasher.finish(), sha256("abc"));
}

TEST(Sha256, CurrentDoesNotEndTheRunningDigest)
{
    Sha256 hasher;
    EXPECT_EQ(hexText(hasher.current()), kEmpty);
    hasher.update("a");
    EXPECT_EQ(hasher.current(), sha256("a"));
    // Asking twice shows that reading the digest does not pad or advance the running state.
    EXPECT_EQ(hasher.current(), sha256("a"));
    hasher.update("bc");
    EXPECT_EQ(hexText(hasher.current()), kAbc);
    EXPECT_EQ(hexText(hasher.finish()), kAbc);
}

TEST(Sha256, HexTextIsLowerCaseTwoPerByte)
{
    Sha256Digest digest{};
    // The last index, 31, gives 31 * 8 + 7 = 255, the "ff" expected at the end of the text.
    for (std::size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<std::uint8_t>(i * 8 + 7);
    }
    // 0x00 would lose a digit if bytes were not padded to two characters.
    digest[0] = 0x00;
    digest[1] = 0xFF;
    digest[2] = 0xAB;
    const std::string text = hexText(digest);
    ASSERT_EQ(text.size(), 64U);
    EXPECT_EQ(text.substr(0, 6), "00ffab");
    EXPECT_EQ(text.substr(62), "ff");
    for (char c : text) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << c;
    }
}

class Sha256FileTest : public test::SandboxedTest {};

TEST_F(Sha256FileTest, FileDigestEqualsBytesDigest)
{
    std::string content;
    for (int i = 0; i < 200'003; ++i) { // several read chunks and a partial one
        // The pattern repeats after 251 bytes, a prime, so chunks read twice or in the wrong order
        // do not look alike.
        content += static_cast<char>(i * 31 % 251);
    }
    const auto file = sandbox().writeFile("data.bin", content);
    Result<std::string> digest = sha256HexOfFile(file);
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, sha256Hex(content));

    Result<std::string> empty = sha256HexOfFile(sandbox().writeFile("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, kEmpty);
}

TEST_F(Sha256FileTest, Errors)
{
    Result<std::string> missing = sha256HexOfFile(sandbox().path("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "POSIX");
    EXPECT_EQ(missing.error().code, ENOENT);
    // A folder can be opened for reading; it is the read that fails, hence EISDIR.
    Result<std::string> folder = sha256HexOfFile(sandbox().makeFolder("folder"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().domain, "POSIX");
    EXPECT_EQ(folder.error().code, EISDIR);
}

TEST(Uuid, UpperCaseTextForm)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = newUuidText();
        ASSERT_EQ(uuid.size(), 36U) << uuid;
        for (std::size_t j = 0; j < uuid.size(); ++j) {
            // The dashes split the text into groups of 8, 4, 4, 4 and 12 characters.
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                EXPECT_EQ(uuid[j], '-') << uuid;
            } else {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(uuid[j])) || (uuid[j] >= 'A' && uuid[j] <= 'F'))
                    << uuid;
            }
        }
        EXPECT_EQ(uuid[14], '4') << uuid; // version 4: random
        // The variant fixes the top two bits of this digit to 10, which leaves 8, 9, A and B.
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid; // RFC 4122 variant
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100U);
    EXPECT_NE(newUuidText(), newUuidText());
}

} // namespace
} // namespace cvii
