/*
 * Builds ZIP archives field by field and checks whether the validator accepts them or with which
 * sentence it refuses them. A rule case describes an archive, `writeRawZip` turns it into bytes,
 * an optional patch alters those bytes, and `validateUpdateZIPBytes` judges the outcome. The plain
 * package passes unchanged, so a case that adds or alters one thing shows the effect of that thing
 * alone. Separate tests cover the returned total, the entry count, truncated input and archives
 * read from disk.
 */
#include "updater/UpdateArchive.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/Sandbox.h"
#include "tests/updater/UpdateZipWriter.h"
#include "updater/UpdateError.h"

namespace cvii::updater {
namespace {

using test::packageEntries;
using test::RawZip;
using test::RawZipEntry;
using test::writeRawZip;

// These two must stay above `kRuleCases`, whose initialisers copy them: within one source file
// such objects are initialised in the order of their definition.
const std::string kApp = kApplicationPackageRoot;
const std::string kInstaller = kInstallerPackageRoot;

// The sentences are spelled out here, so a change of wording in the validator fails these tests.
constexpr const char* kIncomplete = "The update archive is incomplete.";
constexpr const char* kFormatUnsupported = "The update archive format is unsupported.";
constexpr const char* kUnsupported = "The update archive is unsupported.";
constexpr const char* kInvalidPath = "The update archive contains an invalid path.";
constexpr const char* kSpecialFile = "The update archive contains a linked or special file.";
constexpr const char* kTooLarge = "The update archive is too large.";
constexpr const char* kNoApp = "The update archive does not contain the expected app.";

RawZip package(const std::string& root = kApp)
{
    return RawZip{.entries = packageEntries(root)};
}

// The extra entry goes behind those of a valid package, so a refusal comes from the extra entry
// and not from something the package lacks.
RawZip packageWith(RawZipEntry extra, const std::string& root = kApp)
{
    RawZip zip = package(root);
    zip.entries.push_back(std::move(extra));
    return zip;
}

// Writes the lowest byte first, as ZIP stores its numbers: 0x02014B51 becomes 51 4B 01 02. The
// position is not checked, so four bytes must exist from `at` on.
void set32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The central directory's offset, for archives written without a comment.
std::size_t directoryOffset(const std::string& bytes)
{
    // The end record has 22 bytes when no comment follows, and the directory's offset is in the
    // four bytes from its byte 16.
    const std::size_t end = bytes.size() - 22;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // Goes from the highest byte down, so the bytes 40 01 00 00 give 0x140, which is 320. The
        // cast to unsigned char keeps a byte of 0x80 or more from being sign-extended into the
        // upper bits.
        value = (value << 8) | static_cast<unsigned char>(bytes[end + 16 + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The archive is given as a function, so it is built when its test runs and not while the table is
// initialised. `root` goes only to the validator, and a case with another root must also build its
// package for it.
struct RuleCase {
    const char* label;
    std::function<RawZip()> zip;
    const char* message; // nullptr: the archive passes
    std::function<void(std::string&)> patch = nullptr;
    std::string root = kApp;
};

class UpdateArchiveRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(UpdateArchiveRuleTest, AppliesTheRule)
{
    const RuleCase& rule = GetParam();
    std::string bytes = writeRawZip(rule.zip());
    if (rule.patch) {
        rule.patch(bytes);
    }
    const Result<std::int64_t> result = validateUpdateZIPBytes(bytes, rule.root);
    if (rule.message == nullptr) {
        ASSERT_TRUE(result) << result.error().message;
    } else {
        // The text after << is evaluated only if the assertion fails, which is when a total exists
        // to be printed.
        ASSERT_FALSE(result) << "total " << *result;
        EXPECT_EQ(result.error().domain, kUpdateErrorDomain);
        EXPECT_EQ(result.error().message, rule.message);
    }
}

// Cases with two faults fix the order of the checks: an encrypted entry with an absolute path is
// "unsupported", and a link outside the root is an "invalid path". The size cases count the 8
// bytes of Info.plist as well: 0x80000000 - 8 more makes exactly 2 GiB and passes, while one byte
// more is too large.
const RuleCase kRuleCases[] = {
    {"WellFormedPackage", [] { return package(); }, nullptr},
    {"SystemArchiverResourceForks",
     [] { return packageWith({.name = "__MACOSX/" + kInstaller + "/._Contents", .data = "fork"}, kInstaller); },
     nullptr,
     nullptr,
     kInstaller},
    {"LongestComment",
     [] {
         RawZip zip = package();
         // 65535 is the most the 16-bit comment length can hold. It puts the end record 22 + 65535
         // = 65557 bytes before the end of the file, the farthest it can be.
         zip.comment.assign(65535, 'c');
         return zip;
     },
     nullptr},
    {"ByteAfterLongestComment",
     [] {
         RawZip zip = package();
         zip.comment.assign(65535, 'c');
         // With this byte the end record lies 65558 bytes before the end, one more than any
         // comment can account for.
         zip.trailing = "x";
         return zip;
     },
     kFormatUnsupported},
    {"NoUnixFileType", [] { return packageWith({.name = kApp + "/Contents/a", .externalAttributes = 0}); }, nullptr},
    {"SymbolicLink",
     [] {
         // The Unix mode is in the upper 16 bits of the attributes, hence the shift. 0120000 is
         // the type of a symbolic link, and a mode without type bits, as in the case before, is
         // accepted.
         return packageWith({.name = kApp + "/Contents/link", .data = "/etc", .externalAttributes = 0120777u << 16});
     },
     kSpecialFile},
    {"Fifo",
     [] { return packageWith({.name = kApp + "/Contents/pipe", .externalAttributes = 010644u << 16}); },
     kSpecialFile},
    {"DoubleSlash", [] { return packageWith({.name = kApp + "/Contents//a"}); }, kInvalidPath},
    {"DotPiece", [] { return packageWith({.name = kApp + "/./a"}); }, kInvalidPath},
    {"DotDotPiece", [] { return packageWith({.name = kApp + "/Contents/../../a"}); }, kInvalidPath},
    {"TrailingDotDotFolder", [] { return packageWith({.name = kApp + "/Contents/../"}); }, kInvalidPath},
    {"ApplicationInsideInstallerRoot",
     [] { return packageWith({.name = kApp + "/Contents/MacOS/x"}, kInstaller); },
     kInvalidPath,
     nullptr,
     kInstaller},
    {"Absolute", [] { return packageWith({.name = "/" + kApp + "/x"}); }, kInvalidPath},
    {"Backslash", [] { return packageWith({.name = kApp + "/a\\b"}); }, kInvalidPath},
    {"ControlCharacter", [] { return packageWith({.name = kApp + "/a\tb"}); }, kInvalidPath},
    {"Delete", [] { return packageWith({.name = kApp + "/a\x7F"}); }, kInvalidPath},
    {"NotUTF8", [] { return packageWith({.name = kApp + "/a\xC3"}); }, kInvalidPath},
    {"Overlong", [] { return packageWith({.name = kApp + "/\xC0\xAF"}); }, kInvalidPath},
    {"EncodedSurrogate", [] { return packageWith({.name = kApp + "/\xED\xA0\x80"}); }, kInvalidPath},
    {"Duplicate", [] { return packageWith({.name = kApp + "/Contents/Info.plist"}); }, kInvalidPath},
    {"DuplicateUnderNormalization",
     [] {
         // The first name has é as one character, the second as e with a combining accent. Their
         // bytes differ, but they are the same name once normalised, so they count as a duplicate.
         RawZip zip = packageWith({.name = kApp + "/Caf\xC3\xA9"});
         zip.entries.push_back({.name = kApp + "/Cafe\xCC\x81"});
         return zip;
     },
     kInvalidPath},
    {"OutsideRoot", [] { return packageWith({.name = "Other.app/x"}); }, kInvalidPath},
    {"RootGivenDecomposed", [] { return package("Caf\xC3\xA9.app"); }, nullptr, nullptr, "Cafe\xCC\x81.app"},
    {"EmptyName", [] { return packageWith({.name = ""}); }, kUnsupported},
    {"Encrypted", [] { return packageWith({.name = kApp + "/a", .flags = 0x01}); }, kUnsupported},
    {"StrongEncryption", [] { return packageWith({.name = kApp + "/a", .flags = 0x40}); }, kUnsupported},
    {"DataDescriptor", [] { return packageWith({.name = kApp + "/a", .flags = 0x08}); }, nullptr},
    {"Deflated", [] { return packageWith({.name = kApp + "/a", .method = 8}); }, nullptr},
    {"Bzip2", [] { return packageWith({.name = kApp + "/a", .method = 12}); }, kUnsupported},
    {"Lzma", [] { return packageWith({.name = kApp + "/a", .method = 14}); }, kUnsupported},
    {"EntryOnAnotherDisk", [] { return packageWith({.name = kApp + "/a", .startDisk = 1}); }, kUnsupported},
    {"UnsupportedBeforeBadPath", [] { return packageWith({.name = "/abs", .flags = 0x01}); }, kUnsupported},
    {"BadPathBeforeFileType",
     [] { return packageWith({.name = "Other.app/l", .externalAttributes = 0120777u << 16}); },
     kInvalidPath},
    {"TotalAtLimit", [] { return packageWith({.name = kApp + "/big", .uncompressedSize = 0x80000000u - 8}); }, nullptr},
    {"TotalOverLimit",
     [] { return packageWith({.name = kApp + "/big", .uncompressedSize = 0x80000000u - 7}); },
     kTooLarge},
    {"LocalNameDiffers", [] { return packageWith({.name = kApp + "/abc", .localName = kApp + "/abd"}); }, kIncomplete},
    {"LocalFlagsDiffer", [] { return packageWith({.name = kApp + "/a", .localFlags = 0x08}); }, kIncomplete},
    {"LocalMethodDiffers", [] { return packageWith({.name = kApp + "/a", .localMethod = 8}); }, kIncomplete},
    {"MultiDisk",
     [] {
         RawZip zip = package();
         zip.disk = 1;
         return zip;
     },
     kFormatUnsupported},
    {"DirectoryOnAnotherDisk",
     [] {
         RawZip zip = package();
         zip.directoryDisk = 1;
         return zip;
     },
     kFormatUnsupported},
    {"CountsDiffer",
     [] {
         RawZip zip = package();
         zip.diskEntries = 2;
         return zip;
     },
     kIncomplete},
    {"Zip64Count",
     [] {
         RawZip zip = package();
         // 0xFFFF is the value with which ZIP64 archives say that the real count is stored
         // elsewhere. It is refused like a wrong count.
         zip.totalEntries = 0xFFFF;
         return zip;
     },
     kIncomplete},
    {"NoEntries", [] { return RawZip{}; }, kIncomplete},
    {"BytesAfterLastEntry",
     [] {
         RawZip zip = package();
         // These bytes lie between the last directory entry and the end record, and the expected
         // answer is the missing-app sentence, not the incomplete one.
         zip.betweenDirectoryAndEnd = "PK";
         return zip;
     },
     kNoApp},
    {"NoInfoPlist", [] { return RawZip{.entries = {{.name = kApp + "/Contents/MacOS/x"}}}; }, kNoApp},
    {"InfoPlistOnlyAmongResourceForks",
     [] { return RawZip{.entries = {{.name = kApp + "/"}, {.name = "__MACOSX/" + kApp + "/Contents/Info.plist"}}}; },
     kNoApp},
    {"WrongCentralSignature",
     [] { return package(); },
     kIncomplete,
     [](std::string& bytes) {
         // The signature of a directory entry is 0x02014B50, so only its first byte in the file is
         // wrong.
         set32(bytes, directoryOffset(bytes), 0x02014B51);
     }},
    {"LocalHeaderAtDirectory",
     [] { return package(); },
     kIncomplete,
     [](std::string& bytes) {
         const std::size_t at = directoryOffset(bytes);
         // Byte 42 of a directory entry holds the offset of its local header. Here it points at
         // the directory itself, where no local header can be.
         set32(bytes, at + 42, static_cast<std::uint32_t>(at));
     }},
    {"WrongLocalSignature",
     [] { return package(); },
     kIncomplete,
     [](std::string& bytes) {
         // The first local header starts the file, so offset 0 is its signature, which should be
         // 0x04034B50.
         set32(bytes, 0, 0x04034B51);
     }},
    {"DataRunsIntoDirectory",
     [] { return package(); },
     kIncomplete,
     [](std::string& bytes) {
         const std::size_t at = directoryOffset(bytes);
         // Byte 20 of a directory entry holds the compressed size. With the directory at 320 the
         // size becomes 320 too, and as the data starts only after a local header of at least 30
         // bytes, it would end past the directory's start.
         set32(bytes, at + 20, static_cast<std::uint32_t>(at));
     }},
    {"DirectoryNotEndingAtEndRecord",
     [] { return package(); },
     kIncomplete,
     [](std::string& bytes) {
         // Byte 12 of the end record holds the directory's size. With a size of 1 the directory
         // would end long before the end record begins.
         set32(bytes, bytes.size() - 22 + 12, 1);
     }},
};

INSTANTIATE_TEST_SUITE_P(
    Rules, UpdateArchiveRuleTest, ::testing::ValuesIn(kRuleCases), [](const ::testing::TestParamInfo<RuleCase>& param) {
        // The label becomes part of the test's name, so GoogleTest needs it to be unique and made
        // of letters and digits only.
        return std::string(param.param.label);
    });

TEST(UpdateArchiveTest, AnswersTheTotalUnpackedSize)
{
    // The data is not a valid deflate stream and has 5 bytes instead of the 1000 declared. That it
    // passes shows that this check goes by the headers and unpacks nothing.
    RawZip zip = packageWith({.name = kApp + "/a", .data = "12345", .method = 8, .uncompressedSize = 1000});
    const Result<std::int64_t> total = validateUpdateZIPBytes(writeRawZip(zip), kApp);
    ASSERT_TRUE(total) << total.error().message;
    EXPECT_EQ(*total, 8 + 1000); // Info.plist's 8 bytes and the declared size, never the stored bytes
}

TEST(UpdateArchiveTest, EntryCountLimit)
{
    // The limit lies between the two values: 19999 entries pass and 20000 are already refused.
    for (const std::size_t count : {std::size_t{19999}, std::size_t{20000}}) {
        RawZip zip = package();
        // Starts at the number of entries the package already has, so the total is exactly
        // `count`. The running number keeps the names distinct, as a duplicate would be refused
        // for its path.
        for (std::size_t i = zip.entries.size(); i < count; ++i) {
            zip.entries.push_back({.name = kApp + "/f" + std::to_string(i)});
        }
        const Result<std::int64_t> result = validateUpdateZIPBytes(writeRawZip(zip), kApp);
        if (count == 19999) {
            EXPECT_TRUE(result) << result.error().message;
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, kIncomplete);
        }
    }
}

TEST(UpdateArchiveTest, TooShortIsIncomplete)
{
    const std::string whole = writeRawZip(package());
    // An end record needs at least 22 bytes, so 21 is the longest input that cannot hold one.
    for (const std::size_t size : {std::size_t{0}, std::size_t{21}}) {
        const Result<std::int64_t> result = validateUpdateZIPBytes(std::string_view(whole).substr(0, size), kApp);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, kIncomplete) << size;
    }
}

class UpdateArchiveFileTest : public test::SandboxedTest {};

TEST_F(UpdateArchiveFileTest, ChecksAFileOnDisk)
{
    const std::filesystem::path path = sandbox().writeFile("update.zip", writeRawZip(package()));
    const Result<std::int64_t> total = validateUpdateZIP(path, kApp);
    ASSERT_TRUE(total) << total.error().message;
    EXPECT_EQ(*total, 8);
}

TEST_F(UpdateArchiveFileTest, MissingFileGivesTheFileError)
{
    const Result<std::int64_t> result = validateUpdateZIP(sandbox().path("update.zip"), kApp);
    ASSERT_FALSE(result);
    // An error in opening the file is passed on with its own domain and is not turned into one of
    // the archive sentences.
    EXPECT_EQ(result.error().domain, "POSIX");
}

TEST_F(UpdateArchiveFileTest, ArchiveOverTheDownloadLimitIsIncomplete)
{
    // A valid archive padded (sparsely) in front to one byte over 512 MiB: refused on its size alone.
    const std::filesystem::path path = sandbox().path("update.zip");
    const std::string tail = writeRawZip(package());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Writing the archive at this offset makes the file exactly one byte longer than the limit.
    // With an archive of 500 bytes and 512 MiB = 536870912, the start would be 536870413.
    const off_t start = static_cast<off_t>(kUpdateArchiveMaxBytes + 1 - tail.size());
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), start), static_cast<ssize_t>(tail.size()));
    ::close(fd);
    const Result<std::int64_t> result = validateUpdateZIP(path, kApp);
    ASSERT_FALSE(result);
    // The sentence is the incomplete one, because "too large" is kept for the unpacked total.
    EXPECT_EQ(result.error().message, kIncomplete);
}

} // namespace
} // namespace cvii::updater
