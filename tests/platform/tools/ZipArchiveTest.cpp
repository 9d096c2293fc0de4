// The shared ZIP reader: entries as a real archiver writes them, and every kind of damaged or hostile archive.
#include "common/ZipArchive.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/tools/ZipBuilder.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::test {
namespace {

// Error codes are compared as plain integers, so the enumerator has to be converted first.
int faultCode(ZipFault fault)
{
    return static_cast<int>(fault);
}

// Needed only where an archive must lie on disk; the other suites here build their bytes in memory
// and need no sandbox.
class ZipArchiveTest : public SandboxedTest {};

TEST_F(ZipArchiveTest, ReadsWhatAnotherArchiverWrote)
{
    const auto archivePath = sandbox().path("made.zip");
    // The high 16 bits of external_attr hold the Unix mode, hence the shifts. The four entries
    // cover a folder, a deflated executable, a stored file without an explicit mode, and a link
    // whose data is its target.
    const std::string script = R"(
import sys, zipfile, stat
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    i = zipfile.ZipInfo('App.app/'); i.external_attr = (stat.S_IFDIR | 0o755) << 16; z.writestr(i, b'')
    i = zipfile.ZipInfo('App.app/Contents/MacOS/run'); i.external_attr = (stat.S_IFREG | 0o755) << 16
    z.writestr(i, b'#!/bin/sh\n' * 5000, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('App.app/plain.txt'), b'stored')
    i = zipfile.ZipInfo('App.app/link'); i.external_attr = (stat.S_IFLNK | 0o777) << 16; z.writestr(i, b'plain.txt')
)";
    const ToolResult made = runBinary("/usr/bin/python3", {"-c", script, archivePath.string()});
    ASSERT_EQ(made.status, 0) << made.err;

    Result<ZipArchive> archive = ZipArchive::openFile(archivePath);
    ASSERT_TRUE(archive) << archive.error().message;
    const auto& entries = archive->entries();
    // Fatal, because the lines below index entries 0 to 3.
    ASSERT_EQ(entries.size(), 4u);

    EXPECT_EQ(entries[0].path, "App.app/");
    EXPECT_EQ(entries[0].type, ZipEntryType::Folder);
    EXPECT_EQ(entries[1].type, ZipEntryType::File);
    // The file type is split off from the mode: 0100755 is reported as type File and mode 0755.
    EXPECT_EQ(entries[1].mode, 0755u);
    // 8 is the ZIP method number for deflate.
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_EQ(entries[2].type, ZipEntryType::File); // permission bits recorded, no file type
    EXPECT_EQ(entries[2].mode, 0600u);
    EXPECT_EQ(entries[3].type, ZipEntryType::Symlink);
    // The script is 10 bytes times 5000, "stored" is 6 and the link target "plain.txt" is 9, so
    // 50015 in all; the folder adds nothing.
    EXPECT_EQ(archive->totalUncompressed(), 50000u + 6u + 9u);

    // The second argument caps the uncompressed size: 1 << 20 is 1048576, well above the 50000
    // bytes needed.
    Result<std::string> run = archive->read(entries[1], 1 << 20);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(*run, [] {
        std::string expected;
        for (int i = 0; i < 5000; ++i) {
            expected += "#!/bin/sh\n";
        }
        return expected;
    }());
    EXPECT_EQ(archive->read(entries[2], 100).value_or(""), "stored");
    // The same entry that was just read in full is refused once the cap, 100, is below its 50000
    // bytes.
    EXPECT_EQ(archive->read(entries[1], 100).error().code, faultCode(ZipFault::TooLarge));
}

TEST(ZipArchiveStructure, RefusesDamagedAndUnsupportedArchives)
{
    // The base for the cut and extended cases. The local header takes 30 bytes plus 6 for the
    // name, so the first 40 bytes hold it and 4 bytes of data, and the last 22 bytes are the end
    // record.
    const std::string good = buildZip({{.name = "a/file", .data = std::string(1000, 'x')}});
    struct Case {
        const char* what;
        std::string bytes;
        ZipFault fault;
    };
    // Each case spoils one thing. Cutting 5 bytes leaves no whole end record, while the cut before
    // the directory keeps that record but makes its directory offset point past what remains. For
    // "stored sizes differ" the payload is 1 byte and the declared size 5, which cannot both hold
    // without compression.
    const std::vector<Case> cases = {
        {"empty", "", ZipFault::Incomplete},
        {"cut inside the end record", good.substr(0, good.size() - 5), ZipFault::Unsupported},
        {"cut before the directory", good.substr(0, 40) + good.substr(good.size() - 22), ZipFault::Incomplete},
        {"one byte after the end record", good + "!", ZipFault::Unsupported},
        {"local name differs",
         buildZip({{.name = "a/file", .data = "x", .localName = "a/filf"}}),
         ZipFault::Incomplete},
        {"encrypted", buildZip({{.name = "f", .data = "x", .flags = 1}}), ZipFault::Unsupported},
        {"bzip2 method", buildZip({{.name = "f", .data = "x", .deflate = false, .method = 12}}), ZipFault::Unsupported},
        {"zip64 size marker",
         buildZip({{.name = "f", .data = "x", .uncompressedSize = 0xFFFFFFFF}}),
         ZipFault::Unsupported},
        {"stored sizes differ",
         buildZip({{.name = "f", .data = "x", .deflate = false, .uncompressedSize = 5}}),
         ZipFault::Corrupt},
        {"empty name", buildZip({{.name = "", .data = "x"}}), ZipFault::BadPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These faults must be found on opening, before an entry is read.
        Result<ZipArchive> archive = ZipArchive::fromBytes(c.bytes);
        ASSERT_FALSE(archive);
        EXPECT_EQ(archive.error().domain, "ZIP");
        EXPECT_EQ(archive.error().code, faultCode(c.fault)) << archive.error().message;
    }
}

TEST(ZipArchiveStructure, EnforcesLimits)
{
    ZipLimits limits;
    // The limit is inclusive: three entries are refused and two pass.
    limits.maxEntries = 2;
    EXPECT_EQ(
        ZipArchive::fromBytes(buildZip({{.name = "a"}, {.name = "b"}, {.name = "c"}}), limits).error().code,
        faultCode(ZipFault::TooLarge));
    EXPECT_TRUE(ZipArchive::fromBytes(buildZip({{.name = "a"}, {.name = "b"}}), limits));

    // Back to the defaults, so that only the limit under test can cause a refusal.
    limits = {};
    limits.maxTotalUncompressed = 10;
    // The sum over all entries counts, not the size of one: 5 + 5 = 10 just fits and 5 + 6 = 11
    // does not.
    EXPECT_TRUE(
        ZipArchive::fromBytes(buildZip({{.name = "a", .data = "12345"}, {.name = "b", .data = "12345"}}), limits));
    EXPECT_EQ(
        ZipArchive::fromBytes(buildZip({{.name = "a", .data = "12345"}, {.name = "b", .data = "123456"}}), limits)
            .error()
            .code,
        faultCode(ZipFault::TooLarge));

    limits = {};
    // The name below is 9 bytes long, one over the limit.
    limits.maxPathBytes = 8;
    EXPECT_EQ(
        ZipArchive::fromBytes(buildZip({{.name = "123456789"}}), limits).error().code, faultCode(ZipFault::TooLarge));
}

// Faults that show only when the data is unpacked: opening succeeds for every case here, and
// extract has to report them.
TEST(ZipArchiveData, EnforcesDeclaredSizeAndCrc)
{
    // The true size, which the two lying entries miss from either side: 1000 is far below it and
    // 200001 is one above.
    const std::string data(200000, 'q');
    struct Case {
        const char* what;
        ZipBuilderEntry entry;
    };
    const std::vector<Case> cases = {
        {"wrong CRC, deflated", {.name = "f", .data = data, .crc = 1234}},
        {"wrong CRC, stored", {.name = "f", .data = data, .deflate = false, .crc = 1234}},
        {"declared size too small", {.name = "f", .data = data, .uncompressedSize = 1000}},
        {"declared size too large", {.name = "f", .data = data, .uncompressedSize = 200001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<ZipArchive> archive = ZipArchive::fromBytes(buildZip({c.entry}));
        ASSERT_TRUE(archive) << archive.error().message;
        std::size_t delivered = 0;
        // An empty Status means success and lets extraction go on, so the count covers all that
        // was handed out before the fault was reported.
        const Status status = archive->extract(archive->entries()[0], [&](std::string_view chunk) -> Status {
            delivered += chunk.size();
            return {};
        });
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().code, faultCode(ZipFault::Corrupt)) << status.error().message;
        // Data may reach the receiver before the fault is found, but never more than was declared:
        // at most 1000 bytes for the entry that claims 1000.
        EXPECT_LE(delivered, archive->entries()[0].uncompressedSize);
    }

    // A deflate stream cut short inside its declared span.
    std::string bytes = buildZip({{.name = "f", .data = data}});
    // The intact archive is opened only to learn where its compressed data lies.
    Result<ZipArchive> whole = ZipArchive::fromBytes(bytes);
    ASSERT_TRUE(whole);
    const std::size_t start = static_cast<std::size_t>(whole->entries()[0].dataOffset);
    const std::size_t length = static_cast<std::size_t>(whole->entries()[0].compressedSize);
    // Zeroing the second half in place changes no length or offset, so the headers still agree and
    // the archive still opens.
    for (std::size_t i = start + length / 2; i < start + length; ++i) {
        bytes[i] = '\0';
    }
    Result<ZipArchive> damaged = ZipArchive::fromBytes(bytes);
    ASSERT_TRUE(damaged);
    // The cap equals the true size, so it is not the cap that makes the read fail.
    EXPECT_FALSE(damaged->read(damaged->entries()[0], data.size()));
}

TEST(ZipArchiveEntries, ModeDefaultsWhenNoUnixAttributesAreRecorded)
{
    // With mode 0 the builder records no Unix host, so the trailing slash alone marks the folder,
    // and the modes come from the defaults for each type.
    Result<ZipArchive> archive = ZipArchive::fromBytes(
        buildZip({{.name = "folder/", .unixMode = 0}, {.name = "folder/file", .data = "x", .unixMode = 0}}));
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(archive->entries()[0].type, ZipEntryType::Folder);
    EXPECT_EQ(archive->entries()[0].mode, 0755u);
    EXPECT_EQ(archive->entries()[1].type, ZipEntryType::File);
    EXPECT_FALSE(archive->entries()[1].hasUnixMode);
    EXPECT_EQ(archive->entries()[1].mode, 0644u);
}

TEST(ZipEntryPath, AcceptsOnlyRelativePathsThatStayInside)
{
    // Dots are harmless inside a longer component, as in "..a" and "b..", and a trailing slash or
    // bytes above 0x7F are allowed.
    for (const char* path : {"a", "a/b", "App.app/", "a/b.c/d e", "..a/b..", "\xc3\xa9t\xc3\xa9"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(isSafeEntryPath(path));
    }
    // Judged on the text without resolving it: "a/../b" would end up inside and is refused all the
    // same. Empty components, backslashes and control characters, 0x7F included, are refused too.
    for (const char* path :
         {"",
          "/",
          "/etc/passwd",
          "..",
          "../a",
          "a/../b",
          "a/..",
          "./a",
          "a/./b",
          "a//b",
          "a\\b",
          "a\nb",
          "a\x7f",
          "//"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(isSafeEntryPath(path));
    }
}

} // namespace
} // namespace cvii::test
