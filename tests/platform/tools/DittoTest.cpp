// The unpacker run as a child process: what it writes, and what it refuses without writing outside its folder.
#include "platform/tools/ditto/Ditto.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/platform/tools/ZipBuilder.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::test {
namespace {

namespace fs = std::filesystem;

// Runs the unpacker on archives built in memory and checks both its answer and what it left on
// disk. The fixture writes the archive into the sandbox and starts the tool as a child process;
// the last test calls the same command line in process. Successful runs are checked for contents
// and modes. Refused runs must give status 1, and the tests also look outside the destination and
// list what is inside it, because an error message alone does not show that nothing was written.
unsigned modeOf(const fs::path& path)
{
    struct stat info{};
    // lstat describes a link itself, not the item it points to.
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    // The mask removes the file type and keeps all twelve mode bits, so a set-user-ID bit left
    // behind would show as 04755 and not pass for 0755.
    return info.st_mode & 07777;
}

// Gives paths relative to the folder, sorted because directory iteration has no fixed order.
std::vector<std::string> namesUnder(const fs::path& folder)
{
    std::vector<std::string> names;
    // The iterator lists a link to a folder but does not enter it, so nothing beyond the link is
    // reported.
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        names.push_back(item.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class DittoTest : public SandboxedTest {
protected:
    // Overwrites in.zip on each call, so a test may call this repeatedly. The destination is
    // passed on as it is and need not exist.
    ToolResult ditto(const std::string& archiveBytes, const fs::path& destination)
    {
        const auto archive = sandbox().writeFile("in.zip", archiveBytes);
        return runBinary(CVII_DITTO_TOOL, {"-x", "-k", archive.string(), destination.string()});
    }
};

TEST_F(DittoTest, UnpacksFilesFoldersAndModes)
{
    // Neither "out" nor "deeper" exists yet, so the tool must create the parents too.
    const auto destination = sandbox().path("out/deeper");
    // The modes include the file type: 040755 is a folder and 0100755 a regular file. Contents and
    // MacOS have no entries of their own and must be created on the way to the files.
    const ToolResult result = ditto(
        buildZip({
            {.name = "App.app/", .unixMode = 040755},
            {.name = "App.app/Contents/MacOS/run", .data = "#!/bin/sh\necho run\n", .unixMode = 0100755},
            {.name = "App.app/Contents/Resources/python/bin/python3", .data = "exe", .unixMode = 0104755},
            {.name = "App.app/Contents/Info.plist", .data = "<plist/>", .unixMode = 0, .deflate = false},
            {.name = "App.app/Sealed/", .unixMode = 040555},
            {.name = "App.app/Sealed/inside", .data = "kept", .unixMode = 0100444},
        }),
        destination);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    EXPECT_EQ(Sandbox::readFile(destination / "App.app/Contents/MacOS/run"), "#!/bin/sh\necho run\n");
    EXPECT_EQ(modeOf(destination / "App.app/Contents/MacOS/run"), 0755u);
    // The set-user-ID bit is dropped; the permission bits stay.
    EXPECT_EQ(modeOf(destination / "App.app/Contents/Resources/python/bin/python3"), 0755u);
    // This entry records no mode at all, so the default of 0644 applies. It is also the one stored
    // without compression.
    EXPECT_EQ(modeOf(destination / "App.app/Contents/Info.plist"), 0644u);
    // The folder's entry comes before the file inside it. Its mode can be set only after that file
    // is written, or an ordinary user could no longer create anything in it.
    EXPECT_EQ(modeOf(destination / "App.app/Sealed"), 0555u);
    EXPECT_EQ(Sandbox::readFile(destination / "App.app/Sealed/inside"), "kept");
    EXPECT_EQ(modeOf(destination / "App.app/Sealed/inside"), 0444u);
    fs::permissions(destination / "App.app/Sealed", fs::perms::owner_all); // lets the sandbox go
}

TEST_F(DittoTest, RefusesHostileArchivesWithOneLineAndNoEscape)
{
    struct Case {
        const char* what;
        std::vector<ZipBuilderEntry> entries;
        const char* message;
    };
    // Path cases fail on the name alone, and the backslash is refused although it is an ordinary
    // character in a POSIX name. The later cases need more than the name: the type bits, the
    // earlier entries, or the data, such as 5000 bytes behind a declared size of 10.
    const std::vector<Case> cases = {
        {"parent piece", {{.name = "ok"}, {.name = "../escaped", .data = "x"}}, "unsafe path"},
        {"parent piece inside", {{.name = "a/../../escaped", .data = "x"}}, "unsafe path"},
        {"absolute", {{.name = "/tmp/escaped", .data = "x"}}, "unsafe path"},
        {"backslash", {{.name = "..\\escaped", .data = "x"}}, "unsafe path"},
        {"symbolic link", {{.name = "link", .data = "../escaped", .unixMode = 0120777}}, "symbolic link"},
        {"fifo", {{.name = "pipe", .unixMode = 010644}}, "special file"},
        {"duplicate", {{.name = "a", .data = "1"}, {.name = "a", .data = "2"}}, "duplicate"},
        {"file through a file", {{.name = "a", .data = "1"}, {.name = "a/b", .data = "2"}}, "link or file"},
        {"wrong CRC", {{.name = "ok", .data = "fine"}, {.name = "bad", .data = "data", .crc = 7}}, "CRC"},
        {"size that lies", {{.name = "bad", .data = std::string(5000, 'z'), .uncompressedSize = 10}}, "more data"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, so leftovers cannot decide a later one. For
        // "round1/out", the name "../escaped" would land in "round1/escaped", which is checked
        // below.
        const auto destination = sandbox().path("round" + std::to_string(++round) + "/out");
        const ToolResult result = ditto(buildZip(c.entries), destination);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(destination.parent_path() / "escaped"));
        // One level further up, in case a path climbs more than expected.
        EXPECT_FALSE(fs::exists(sandbox().path("escaped")));
        EXPECT_FALSE(fs::exists("/tmp/escaped"));
        // Either outcome is allowed: no destination at all, or one holding the entries finished
        // before the fault.
        if (fs::exists(destination)) {
            for (const std::string& name : namesUnder(destination)) {
                // Only whole entries that came before the fault: no temporary and no part of the bad entry.
                EXPECT_TRUE(name == "ok" || name == "a") << name;
            }
        }
    }
}

TEST_F(DittoTest, NeverWritesThroughOrOverAnExistingItem)
{
    const auto outside = sandbox().makeFolder("outside");
    const auto destination = sandbox().makeFolder("out");
    sandbox().makeSymlink("out/linked", outside);
    // The target does not exist, so a check that follows links would call the name free, and
    // writing would then create outside/target.
    sandbox().makeSymlink("out/file-link", outside / "target");
    sandbox().writeFile("out/existing", "original");

    struct Case {
        const char* what;
        const char* name;
        const char* message;
    };
    // All three runs use the same destination, so a refusal must also leave the items for the next
    // run untouched.
    for (const Case& c : {
             Case{"folder link on the way", "linked/file", "link or file"},
             Case{"link at the target", "file-link", "existing item"},
             Case{"file at the target", "existing", "existing item"},
         }) {
        SCOPED_TRACE(c.what);
        const ToolResult result = ditto(buildZip({{.name = c.name, .data = "new"}}), destination);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(Sandbox::readFile(destination / "existing"), "original");
    // The exact list shows that both links are still there and that no temporary file was left
    // behind.
    EXPECT_EQ(namesUnder(destination), (std::vector<std::string>{"existing", "file-link", "linked"}));
}

TEST_F(DittoTest, RefusesOtherUsesAndUnreadableArchives)
{
    const auto destination = sandbox().path("out");
    // The command line is accepted in one form only. These lack -k, lack the folder, add an
    // option, and name an archive that does not exist.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-x", sandbox().path("in.zip").string(), destination.string()},
             {"-x", "-k", sandbox().path("in.zip").string()},
             {"-x", "-k", "--rsrc", sandbox().path("in.zip").string(), destination.string()},
             {"-x", "-k", sandbox().path("missing.zip").string(), destination.string()},
         }) {
        SCOPED_TRACE(arguments.size());
        // A good archive is in place in every round, so the first three refusals can only be due
        // to the arguments.
        sandbox().writeFile("in.zip", buildZip({{.name = "a", .data = "1"}}));
        const ToolResult result = runBinary(CVII_DITTO_TOOL, arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Refusing must come before the destination is created.
        EXPECT_FALSE(fs::exists(destination));
    }
}

TEST_F(DittoTest, RunsInProcessWithTheSameAnswers)
{
    const auto archive = sandbox().writeFile(
        "in.zip", buildZip({{.name = "App.app/Contents/Info.plist", .data = "<plist/>", .unixMode = 0100644}}));
    const auto destination = sandbox().path("out");
    // The complete messages are compared here. A missing folder gives the usage line, while an
    // unknown option is named. The successful case comes last, and the final check reads the file
    // it unpacked.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{"-x", "-k", archive.string()}, 1, "ditto: usage: ditto -x -k ARCHIVE FOLDER\n"},
        {{"-x", "-k", "-z", archive.string(), destination.string()}, 1, "ditto: unknown option -z\n"},
        {{"-x", "-k", archive.string(), destination.string()}, 0, ""},
    };
    for (const auto& c : cases) {
        // The lambda hands the tool the streams it should write to, and runInProcess returns what
        // was written together with the status.
        const ToolResult result = runInProcess([&](Streams& streams) { return ditto::run(c.arguments, streams); });
        EXPECT_EQ(result.status, c.status) << c.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(Sandbox::readFile(destination / "App.app/Contents/Info.plist"), "<plist/>");
}

} // namespace
} // namespace cvii::test
