/*
 * Exercises the file helpers on real files, links, FIFOs and folders in a sandbox that belongs to
 * one test. Readers are checked for their size limit, for how they treat a link in the last
 * component and for refusing anything but a regular file. Writers are checked for exact modes
 * under a hostile umask and for leaving no temporary behind, which the tests see by listing the
 * folder afterwards. The work folder tests follow ownership through moves, release and
 * destruction. Umask and current folder belong to the whole process, so tests that change them put
 * them back.
 */
#include "common/Files.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Json.h"
#include "tests/support/Sandbox.h"

namespace cvii {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// lstat looks at a link itself and not at its target. The mask drops the file type bits and keeps
// the permissions with the setuid, setgid and sticky bits.
mode_t modeOf(const fs::path& path)
{
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Tells a replaced file from a rewritten one: rewriting keeps the inode, renaming a new file into
// place brings another.
ino_t inodeOf(const fs::path& path)
{
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// Hidden names are listed too and only "." and ".." are left out, so a leftover temporary shows up
// whatever it is called. The set makes the comparison independent of directory order.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Sets the umask for one test and puts the old one back.
class UmaskGuard {
public:
    // umask returns the previous mask while setting the new one, so a single call both saves and
    // changes it.
    explicit UmaskGuard(mode_t mask)
        : old_(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(old_); }
    // A copy would restore the old mask a second time, possibly in the middle of another guard's
    // life.
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

// The code is checked along with the domain because a number such as ENOENT has its meaning only
// within "POSIX".
void expectPosixError(const Error& error, int code)
{
    EXPECT_EQ(error.domain, "POSIX");
    EXPECT_EQ(error.code, code) << error.message;
}

// ---- fileEntryAt ----

class FileEntryTest : public test::SandboxedTest {};

TEST_F(FileEntryTest, SaysWhatIsThereWithoutFollowingALink)
{
    sandbox().writeFile("file", "x");
    sandbox().makeFolder("folder");
    sandbox().makeFifo("fifo");
    sandbox().makeSymlink("link", sandbox().path("file"));
    sandbox().makeSymlink("dangling", sandbox().path("nowhere"));
    // A link to itself can still be described as a link, because only its own entry is looked at;
    // a path below it has to be resolved through it and fails.
    sandbox().makeSymlink("loop", sandbox().path("loop"));
    // Absent is kept for lookups that show nothing can be there. Where the lookup itself gives up,
    // as with the loop or a name of 300 characters, the answer is Unknown, so a caller does not
    // mistake it for a free name.
    const struct {
        std::string path;
        FileEntry entry;
    } cases[] = {
        {"file", FileEntry::Other},
        {"folder", FileEntry::Other},
        {"fifo", FileEntry::Other},
        {"link", FileEntry::SymbolicLink},
        {"dangling", FileEntry::SymbolicLink},
        {"loop", FileEntry::SymbolicLink},
        {"missing", FileEntry::Absent},
        {"missing/below", FileEntry::Absent},
        {"file/below", FileEntry::Absent}, // ENOTDIR
        {"loop/below", FileEntry::Unknown}, // ELOOP
        {std::string(300, 'n'), FileEntry::Unknown}, // ENAMETOOLONG
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileEntryAt(sandbox().path(c.path)), c.entry);
    }
}

// ---- readRegularFile ----

class ReadRegularFileTest : public test::SandboxedTest {};

TEST_F(ReadRegularFileTest, ReadsTheWholeFile)
{
    const fs::path file = sandbox().writeFile("a.txt", "hello\n");
    Result<std::string> bytes = readRegularFile(file, 100, Links::Refuse);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, "hello\n");
}

TEST_F(ReadRegularFileTest, ReadsBinaryFilesLargerThanOneChunk)
{
    std::string content;
    for (int i = 0; i < 300'000; ++i) {
        // 7 and 256 share no factor, so all 256 byte values occur, zero bytes and line ends
        // included. Handling the content as text would change it.
        content += static_cast<char>(i * 7 % 256);
    }
    const fs::path file = sandbox().writeFile("big.bin", content);
    Result<std::string> bytes = readRegularFile(file, content.size(), Links::Refuse);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, content);
    // One byte short of the size fails as a whole; the caller does not get the first 299,999 bytes
    // as if they were the file.
    Result<std::string> tooSmall = readRegularFile(file, content.size() - 1, Links::Refuse);
    ASSERT_FALSE(tooSmall);
    expectPosixError(tooSmall.error(), EFBIG);
}

TEST_F(ReadRegularFileTest, ExactlyMaxBytesPassesOneMoreIsTooLarge)
{
    const fs::path file = sandbox().writeFile("ten", "0123456789");
    Result<std::string> exact = readRegularFile(file, 10, Links::Refuse);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, "0123456789");
    Result<std::string> over = readRegularFile(file, 9, Links::Refuse);
    ASSERT_FALSE(over);
    expectPosixError(over.error(), EFBIG);
    // Zero is a real limit and does not stand for "unlimited".
    Result<std::string> zero = readRegularFile(file, 0, Links::Refuse);
    ASSERT_FALSE(zero);
    expectPosixError(zero.error(), EFBIG);
}

TEST_F(ReadRegularFileTest, EmptyFile)
{
    const fs::path file = sandbox().writeFile("empty", "");
    // The counterpart to a limit of 0 on a file with content: zero bytes fit into zero.
    Result<std::string> bytes = readRegularFile(file, 0, Links::Refuse);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "");
}

TEST_F(ReadRegularFileTest, NoLimitAtAll)
{
    const fs::path file = sandbox().writeFile("any", "abc");
    // A reader that asks for one byte beyond the limit to notice oversize files must not compute
    // max + 1, which wraps round to 0 and would refuse this file or read nothing.
    Result<std::string> bytes = readRegularFile(file, std::numeric_limits<std::size_t>::max(), Links::Refuse);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "abc");
}

TEST_F(ReadRegularFileTest, SymbolicLinkRefusedOrFollowed)
{
    const fs::path target = sandbox().writeFile("target", "through the link");
    const fs::path link = sandbox().makeSymlink("link", target);
    Result<std::string> refused = readRegularFile(link, 100, Links::Refuse);
    ASSERT_FALSE(refused);
    // ELOOP is also what open reports when O_NOFOLLOW meets a link, so callers can tell "it is a
    // link" from "it is missing".
    expectPosixError(refused.error(), ELOOP);
    Result<std::string> followed = readRegularFile(link, 100, Links::Follow);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(*followed, "through the link");
}

TEST_F(ReadRegularFileTest, LinksInEarlierComponentsAreFollowedEvenWhenRefusing)
{
    // Links::Refuse is about the last component only.
    sandbox().writeFile("real/file", "x");
    // The link is the folder and the last component is a regular file, so the refusal does not
    // apply.
    const fs::path linkedFolder = sandbox().makeSymlink("alias", sandbox().path("real"));
    Result<std::string> bytes = readRegularFile(linkedFolder / "file", 10, Links::Refuse);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, "x");
}

TEST_F(ReadRegularFileTest, DanglingLink)
{
    const fs::path link = sandbox().makeSymlink("dangling", sandbox().path("nothing"));
    Result<std::string> refused = readRegularFile(link, 10, Links::Refuse);
    ASSERT_FALSE(refused);
    // The link is refused before its target matters, so the answer is ELOOP here and ENOENT only
    // once it is followed.
    expectPosixError(refused.error(), ELOOP);
    Result<std::string> followed = readRegularFile(link, 10, Links::Follow);
    ASSERT_FALSE(followed);
    expectPosixError(followed.error(), ENOENT);
}

// Runs readRegularFile on a FIFO in another thread; a hang fails the test (and is then undone by opening the FIFO
// for writing) rather than blocking the whole run.
Result<std::string> readFifoWithDeadline(const fs::path& fifo, const fs::path& asked, Links links)
{
    // The lambda holds references to this function's parameters. That holds up because get() below
    // waits for the thread before the function returns.
    auto reading = std::async(std::launch::async, [&] { return readRegularFile(asked, 100, links); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "readRegularFile hung on a FIFO";
        // A reader stuck in open waits for a writer, so opening the FIFO lets it go on and closing
        // it again gives it end of file. O_NONBLOCK keeps this open from hanging in turn if there
        // is no reader; it then fails and there is nothing to close.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    return reading.get();
}

TEST_F(ReadRegularFileTest, FifoIsRefusedWithoutHanging)
{
    const fs::path fifo = sandbox().makeFifo("fifo");
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> bytes = readFifoWithDeadline(fifo, fifo, Links::Refuse);
    // Tighter than the helper's five seconds, so an answer that comes only after a long wait fails
    // too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(bytes);
    expectPosixError(bytes.error(), EINVAL);
}

TEST_F(ReadRegularFileTest, FifoBehindAFollowedLinkIsRefusedToo)
{
    const fs::path fifo = sandbox().makeFifo("fifo");
    const fs::path link = sandbox().makeSymlink("link", fifo);
    // The helper gets both paths: the link is what is read, the FIFO is what is opened to free a
    // stuck reader.
    Result<std::string> bytes = readFifoWithDeadline(fifo, link, Links::Follow);
    ASSERT_FALSE(bytes);
    expectPosixError(bytes.error(), EINVAL);
}

TEST_F(ReadRegularFileTest, FolderIsRefused)
{
    const fs::path folder = sandbox().makeFolder("folder");
    Result<std::string> bytes = readRegularFile(folder, 100, Links::Refuse);
    ASSERT_FALSE(bytes);
    expectPosixError(bytes.error(), EINVAL);
}

TEST_F(ReadRegularFileTest, DevicesAreRefused)
{
    // Read as plain files, /dev/null would pass for an empty one and /dev/zero would never end.
    // The type has to be checked before any reading, and Follow shows that the refusal does not
    // depend on the link mode.
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(device);
        Result<std::string> bytes = readRegularFile(device, 100, Links::Follow);
        ASSERT_FALSE(bytes);
        expectPosixError(bytes.error(), EINVAL);
    }
}

TEST_F(ReadRegularFileTest, MissingFile)
{
    Result<std::string> bytes = readRegularFile(sandbox().path("missing"), 100, Links::Refuse);
    ASSERT_FALSE(bytes);
    expectPosixError(bytes.error(), ENOENT);
    // The message has to name the path, since the code alone does not say which file was missing.
    EXPECT_NE(bytes.error().message.find("missing"), std::string::npos) << bytes.error().message;
}

TEST_F(ReadRegularFileTest, UnreadableFile)
{
    // Mode bits do not stop root, so the read would succeed and the expectation would be wrong,
    // not the code.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files of mode 000";
    }
    const fs::path file = sandbox().writeFile("secret", "x", 0000);
    Result<std::string> bytes = readRegularFile(file, 100, Links::Refuse);
    ASSERT_FALSE(bytes);
    expectPosixError(bytes.error(), EACCES);
}

// ---- readJsonObjectFile ----

class ReadJsonObjectFileTest : public test::SandboxedTest {};

TEST_F(ReadJsonObjectFileTest, ReadsAnObject)
{
    const fs::path file = sandbox().writeFile("state.json", R"({"count":3,"name":"x"})");
    const Json object = readJsonObjectFile(file, 1024, Links::Refuse);
    EXPECT_EQ(getInt64(object, "count"), 3);
    EXPECT_EQ(getString(object, "name"), "x");
}

TEST_F(ReadJsonObjectFileTest, AnythingElseIsAnEmptyObject)
{
    const fs::path good = sandbox().writeFile("good.json", R"({"a":1})");
    // Covers failures at different stages: opening, the type check, parsing, and a valid document
    // that is not an object. The byte 0xFF cannot occur in UTF-8. The link leads to a good file
    // and counts as bad only because links are refused.
    const std::vector<fs::path> bad = {
        sandbox().path("missing.json"),
        sandbox().writeFile("array.json", "[1]"),
        sandbox().writeFile("broken.json", "{\"a\":"),
        sandbox().writeFile("utf8.json", "{\"a\":\"\xFF\"}"),
        sandbox().writeFile("empty.json", ""),
        sandbox().makeFolder("folder.json"),
        sandbox().makeFifo("fifo.json"),
        sandbox().makeSymlink("link.json", good),
    };
    for (const fs::path& path : bad) {
        SCOPED_TRACE(path.filename().string());
        const Json object = readJsonObjectFile(path, 1024, Links::Refuse);
        // The type is checked as well as the emptiness, because a null JSON value also reports
        // itself as empty.
        EXPECT_TRUE(object.is_object());
        EXPECT_TRUE(object.empty());
    }
    EXPECT_TRUE(readJsonObjectFile(good, 6, Links::Refuse).empty()); // oversized: 7 bytes
    EXPECT_EQ(readJsonObjectFile(good, 7, Links::Refuse).size(), 1U);
    // The same link that was refused in the list above works once following is allowed, and the
    // limit applies to the 7 bytes of its target.
    EXPECT_EQ(readJsonObjectFile(sandbox().path("link.json"), 7, Links::Follow).size(), 1U);
}

// ---- createExclusive ----

class CreateExclusiveTest : public test::SandboxedTest {};

TEST_F(CreateExclusiveTest, CreatesWithExactlyTheModeWhateverTheUmask)
{
    // With this mask an ordinary open for 0644 would give 0644 & ~0077 = 0600, so the mode has to
    // be set explicitly after creation.
    UmaskGuard umask(0077);
    const fs::path file = sandbox().path("new");
    Result<UniqueFd> fd = createExclusive(file, 0644);
    ASSERT_TRUE(fd) << fd.error().message;
    ASSERT_EQ(::write(fd->get(), "abc", 3), 3);
    // Closes the descriptor before the file is read back by name.
    fd->reset();
    EXPECT_EQ(Sandbox::readFile(file), "abc");
    EXPECT_EQ(modeOf(file), 0644U);

    // Without a mode argument the file is readable and writable for its owner alone.
    Result<UniqueFd> defaulted = createExclusive(sandbox().path("default"));
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(modeOf(sandbox().path("default")), 0600U);

    Result<UniqueFd> readOnly = createExclusive(sandbox().path("readonly"), 0400);
    ASSERT_TRUE(readOnly); // still open for writing: the mode applies to later opens
    EXPECT_EQ(::write(readOnly->get(), "z", 1), 1);
    EXPECT_EQ(modeOf(sandbox().path("readonly")), 0400U);
}

TEST_F(CreateExclusiveTest, RefusesAnExistingFile)
{
    const fs::path file = sandbox().writeFile("existing", "old", 0640);
    // Asks for a mode other than the file's 0640, so the check below would also notice a call that
    // fails but changes the mode first.
    Result<UniqueFd> fd = createExclusive(file, 0600);
    ASSERT_FALSE(fd);
    expectPosixError(fd.error(), EEXIST);
    EXPECT_EQ(Sandbox::readFile(file), "old");
    EXPECT_EQ(modeOf(file), 0640U);
}

TEST_F(CreateExclusiveTest, RefusesAPlantedSymbolicLink)
{
    const fs::path victim = sandbox().writeFile("victim", "keep");
    const fs::path link = sandbox().makeSymlink("planted", victim);
    // The exclusive open counts the link itself as the existing entry and never reaches the file
    // behind it.
    Result<UniqueFd> fd = createExclusive(link, 0666);
    ASSERT_FALSE(fd);
    expectPosixError(fd.error(), EEXIST);
    EXPECT_EQ(Sandbox::readFile(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(CreateExclusiveTest, RefusesADanglingSymbolicLinkAndCreatesNothingAtItsTarget)
{
    const fs::path target = sandbox().path("would-be-created");
    const fs::path link = sandbox().makeSymlink("dangling", target);
    Result<UniqueFd> fd = createExclusive(link, 0600);
    ASSERT_FALSE(fd);
    expectPosixError(fd.error(), EEXIST);
    // symlink_status keeps exists from following links, so anything at all at the target's name
    // would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

TEST_F(CreateExclusiveTest, MissingFolder)
{
    Result<UniqueFd> fd = createExclusive(sandbox().path("no/such/folder/file"), 0600);
    ASSERT_FALSE(fd);
    expectPosixError(fd.error(), ENOENT);
}

// ---- writeFileAtomically ----

class WriteFileAtomicallyTest : public test::SandboxedTest {};

TEST_F(WriteFileAtomicallyTest, CreatesANewFile)
{
    const fs::path file = sandbox().path("settings.json");
    Status status = writeFileAtomically(file, "{}\n", 0644);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(Sandbox::readFile(file), "{}\n");
    // The folder listing holds the target alone, so the temporary was renamed and not copied.
    EXPECT_EQ(namesIn(sandbox().root()), std::set<std::string>{"settings.json"});
}

TEST_F(WriteFileAtomicallyTest, ReplacesTheFileWithANewOne)
{
    const fs::path file = sandbox().writeFile("data", "old bytes that are longer", 0644);
    // Taken before the write, to be compared with the inode found under the same name afterwards.
    const ino_t before = inodeOf(file);
    // Someone holding the old file open keeps reading the old bytes: the file is replaced, not rewritten.
    const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The open descriptor also keeps the old inode in use. Without it the file system could hand
    // the same number to the new file and the inode comparison below would fail by chance.
    ASSERT_GE(reader, 0);
    Status status = writeFileAtomically(file, "new", 0600);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(Sandbox::readFile(file), "new");
    EXPECT_NE(inodeOf(file), before);
    char buffer[32] = {};
    // 25 is the length of the old text; a file rewritten in place would give the 3 bytes of "new".
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 25);
    ::close(reader);
    EXPECT_EQ(namesIn(sandbox().root()), std::set<std::string>{"data"});
}

TEST_F(WriteFileAtomicallyTest, ModeIsExactWhateverTheUmask)
{
    UmaskGuard umask(0077);
    // The passes share one path, so each later one replaces the file of the pass before. After
    // 0400 that still works, because a rename needs rights on the folder and not on the file it
    // replaces.
    for (mode_t mode : {0600U, 0644U, 0640U, 0400U, 0755U, 0666U}) {
        SCOPED_TRACE(mode);
        const fs::path file = sandbox().path("file");
        Status status = writeFileAtomically(file, "x", mode);
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(modeOf(file), mode);
    }
    Status defaulted = writeFileAtomically(sandbox().path("defaulted"), "x");
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(modeOf(sandbox().path("defaulted")), 0600U);
}

TEST_F(WriteFileAtomicallyTest, EmptyAndLargeContents)
{
    const fs::path file = sandbox().path("file");
    ASSERT_TRUE(writeFileAtomically(file, "", 0600));
    EXPECT_EQ(Sandbox::readFile(file), "");
    // 3 MiB and 17 bytes, so the content does not end on a round buffer size and a lost last piece
    // would show.
    const std::string large(3 * 1024 * 1024 + 17, 'L');
    ASSERT_TRUE(writeFileAtomically(file, large, 0600));
    EXPECT_EQ(Sandbox::readFile(file), large);
}

TEST_F(WriteFileAtomicallyTest, MissingFolderFailsAndLeavesNothing)
{
    const fs::path file = sandbox().path("missing/file");
    Status status = writeFileAtomically(file, "x", 0600);
    ASSERT_FALSE(status);
    expectPosixError(status.error(), ENOENT);
    // The missing parent must not be created on the way either, hence an entirely empty root.
    EXPECT_TRUE(namesIn(sandbox().root()).empty());
}

TEST_F(WriteFileAtomicallyTest, ReadOnlyFolderFailsAndLeavesTheOldFile)
{
    // Root is not held back by the folder's mode, so the write would succeed.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    const fs::path folder = sandbox().makeFolder("locked");
    const fs::path file = sandbox().writeFile("locked/file", "old", 0644);
    // Without write permission on the folder no temporary can be created in it, even though the
    // file itself is writable.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // The result is kept and the folder's rights are restored before any assertion, so a failed
    // check cannot leave a locked folder for the sandbox to clean up.
    Status status = writeFileAtomically(file, "new", 0644);
    ::chmod(folder.c_str(), 0755);
    ASSERT_FALSE(status);
    expectPosixError(status.error(), EACCES);
    EXPECT_EQ(Sandbox::readFile(file), "old");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"file"});
}

TEST_F(WriteFileAtomicallyTest, FailureAfterTheTemporaryExistsRemovesIt)
{
    // A folder in the target's place makes the rename fail after the temporary was written.
    const fs::path target = sandbox().makeFolder("target");
    sandbox().writeFile("target/inside", "keep");
    Status status = writeFileAtomically(target, "new", 0644);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().domain, "POSIX");
    // A file cannot be renamed over a folder that has content, but the error code for it is not
    // the same everywhere, so three are accepted.
    EXPECT_TRUE(status.error().code == EISDIR || status.error().code == ENOTEMPTY || status.error().code == EEXIST)
        << status.error().message;
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(Sandbox::readFile(target / "inside"), "keep");
    // The temporary would lie next to the target, in the root, so this listing is where a leftover
    // would appear.
    EXPECT_EQ(namesIn(sandbox().root()), std::set<std::string>{"target"});
}

TEST_F(WriteFileAtomicallyTest, ASymbolicLinkAtTheTargetIsReplacedNotWrittenThrough)
{
    const fs::path victim = sandbox().writeFile("victim", "untouched", 0644);
    const fs::path link = sandbox().makeSymlink("config", victim);
    // A rename acts on the name and not on what a link there points to, so the link gives way and
    // its target keeps both content and mode.
    Status status = writeFileAtomically(link, "written", 0600);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(Sandbox::readFile(link), "written");
    EXPECT_EQ(Sandbox::readFile(victim), "untouched");
    EXPECT_EQ(modeOf(victim), 0644U);
}

TEST_F(WriteFileAtomicallyTest, NoFileNameIsRefused)
{
    // Appending an empty path leaves a trailing separator, so the path ends without a file name
    // and there is nothing to rename onto.
    Status status = writeFileAtomically(sandbox().root() / "", "x", 0600);
    ASSERT_FALSE(status);
    expectPosixError(status.error(), EINVAL);
}

TEST_F(WriteFileAtomicallyTest, RelativePathInTheCurrentFolder)
{
    const fs::path before = fs::current_path();
    // Puts the sandbox in the place of the current folder, so a bare name has an empty parent path
    // that the writer must take as the folder it is in. The old folder is set again before the
    // assertions, which could otherwise leave the test first.
    fs::current_path(sandbox().root());
    Status status = writeFileAtomically("relative.txt", "here", 0600);
    fs::current_path(before);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(Sandbox::readFile(sandbox().path("relative.txt")), "here");
}

// ---- syncFolder ----

class SyncFolderTest : public test::SandboxedTest {};

TEST_F(SyncFolderTest, FlushesAFolder)
{
    EXPECT_TRUE(syncFolder(sandbox().root()));
}

TEST_F(SyncFolderTest, MissingOrNotAFolder)
{
    Status missing = syncFolder(sandbox().path("missing"));
    ASSERT_FALSE(missing);
    expectPosixError(missing.error(), ENOENT);
    // An ordinary file could be flushed as well, so the refusal with ENOTDIR has to come from
    // asking for a folder.
    Status file = syncFolder(sandbox().writeFile("file", "x"));
    ASSERT_FALSE(file);
    expectPosixError(file.error(), ENOTDIR);
}

// ---- WorkFolder ----

class WorkFolderTest : public test::SandboxedTest {};

TEST_F(WorkFolderTest, IsPrivateAndGoesWithEverythingInIt)
{
    fs::path made;
    {
        UmaskGuard umask(0777); // would leave mkdtemp's folder with no rights at all
        Result<WorkFolder> folder = WorkFolder::create(sandbox().root(), "cvii-work-");
        ASSERT_TRUE(folder) << folder.error().message;
        // Copied out because the folder object ends with the block, while the check after it still
        // needs the path.
        made = folder->path();
        EXPECT_EQ(made.parent_path(), sandbox().root());
        // rfind with start 0 can match only at the beginning, so this is a test for the prefix.
        EXPECT_EQ(made.filename().string().rfind("cvii-work-", 0), 0U);
        // The prefix has 10 characters and the random part 6, so the name has 16.
        EXPECT_EQ(made.filename().string().size(), std::string("cvii-work-XXXXXX").size());
        EXPECT_TRUE(fs::is_directory(made));
        EXPECT_EQ(modeOf(made), 0700U);
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST_F(WorkFolderTest, RemovesNestedContentsEvenUnreadableFoldersButNotLinkTargets)
{
    const fs::path outside = sandbox().writeFile("outside/keep", "keep");
    fs::path made;
    {
        Result<WorkFolder> folder = WorkFolder::create(sandbox().root(), "w");
        ASSERT_TRUE(folder);
        made = folder->path();
        fs::create_directories(made / "a/b/c");
        {
            std::ofstream(made / "a/b/c/file") << "x";
        }
        // Removal has to delete this link as an entry. Descending through it would take away the
        // file outside.
        fs::create_symlink(sandbox().path("outside"), made / "link-to-outside");
        fs::create_directories(made / "locked/inner");
        // The inner folder is locked first, since it can no longer be reached once the outer one
        // has no rights. Removal must give itself access again on the way down, outer before
        // inner.
        ASSERT_EQ(::chmod((made / "locked/inner").c_str(), 0), 0);
        ASSERT_EQ(::chmod((made / "locked").c_str(), 0), 0);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    EXPECT_EQ(Sandbox::readFile(outside), "keep");
}

TEST_F(WorkFolderTest, MoveLeavesTheSourceEmpty)
{
    Result<WorkFolder> created = WorkFolder::create(sandbox().root(), "m");
    ASSERT_TRUE(created);
    const fs::path made = created->path();
    {
        WorkFolder moved(std::move(*created));
        // The empty path is what marks an object as owning nothing, so its destructor has no
        // folder to remove.
        EXPECT_TRUE(created->path().empty()); // NOLINT(bugprone-use-after-move): the contract says so
        EXPECT_EQ(moved.path(), made);
        {
            WorkFolder gone(std::move(*created));
        } // an empty one removes nothing
        // Ownership is with "moved" by now, so the end of an already emptied object must not touch
        // the folder.
        EXPECT_TRUE(fs::is_directory(made));
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST_F(WorkFolderTest, MoveAssignmentRemovesTheFolderItHeld)
{
    Result<WorkFolder> first = WorkFolder::create(sandbox().root(), "first");
    Result<WorkFolder> second = WorkFolder::create(sandbox().root(), "second");
    // Both results are dereferenced below, so both must hold a folder.
    ASSERT_TRUE(first && second);
    const fs::path firstPath = first->path();
    const fs::path secondPath = second->path();
    *first = std::move(*second);
    // The assignment drops the folder held so far at once; otherwise no object would be left to
    // remove it.
    EXPECT_FALSE(fs::exists(firstPath));
    EXPECT_EQ(first->path(), secondPath);
    EXPECT_TRUE(second->path().empty()); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(fs::is_directory(secondPath));
    // Going through a reference hides the self-move from the compiler, which may warn about it
    // when it is written out directly.
    WorkFolder& self = *first;
    *first = std::move(self); // self-assignment keeps it
    // An assignment that removed its own folder before taking over the source's path would have
    // deleted it here.
    EXPECT_TRUE(fs::is_directory(secondPath));
    EXPECT_EQ(first->path(), secondPath);
}

TEST_F(WorkFolderTest, ReleaseKeepsTheFolder)
{
    fs::path kept;
    {
        Result<WorkFolder> folder = WorkFolder::create(sandbox().root(), "kept");
        ASSERT_TRUE(folder);
        const fs::path made = folder->path();
        // release hands the path to the caller and empties the object, so removing the folder is
        // then the caller's task.
        kept = folder->release();
        EXPECT_EQ(kept, made);
        EXPECT_TRUE(folder->path().empty());
    }
    EXPECT_TRUE(fs::is_directory(kept));
}

TEST_F(WorkFolderTest, Failures)
{
    Result<WorkFolder> missing = WorkFolder::create(sandbox().path("missing"), "x");
    ASSERT_FALSE(missing);
    expectPosixError(missing.error(), ENOENT);
    // A slash would make the prefix name a folder below the parent, so it is refused as an invalid
    // argument and not as a missing folder.
    Result<WorkFolder> slash = WorkFolder::create(sandbox().root(), "a/b");
    ASSERT_FALSE(slash);
    expectPosixError(slash.error(), EINVAL);
    // Neither failed call may leave a folder behind.
    EXPECT_TRUE(namesIn(sandbox().root()).empty());
}

} // namespace
} // namespace cvii
