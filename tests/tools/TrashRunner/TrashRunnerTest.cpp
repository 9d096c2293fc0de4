/*
 * Runs the trash tool against real files and checks the exit status, the exact bytes on both
 * output streams, and where the item and its info record end up. Most tests call run() in this
 * process through trash(), with HOME pointing into the sandbox so that the home trash starts out
 * missing; the last two also start the built program, for its working directory and for output
 * that cannot be written. The statuses form the contract: 0 moved, 1 move or output failed, 2
 * wrong arguments, 3 path refused. Tests about other file systems need a second mount and skip
 * themselves when there is none.
 */
#include "tools/TrashRunner/TrashRunner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::trash_runner {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// A tmpfs mounted on `at` for the length of a test: a second file system whose top folder is `at`. Needs the
// right to mount (root); mounted() says whether it worked.
class ScratchMount {
public:
    // Tries the mount at once and keeps the outcome instead of throwing, so a test can skip when
    // it lacks the right. The folder is created first because mount needs an existing mount point.
    explicit ScratchMount(fs::path at)
        : at_(std::move(at))
    {
        fs::create_directories(at_);
        mounted_ = ::mount("cvii-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") == 0;
        // errno is copied straight after the call, before other library calls can change it, so
        // that why() can still explain the failure later.
        error_ = mounted_ ? 0 : errno;
    }
    // Unmounts only what was mounted. The detaching form succeeds even while something still holds
    // a file open there, so a failed test does not leave the mount behind in the sandbox.
    ~ScratchMount()
    {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time when it is destroyed.
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return mounted_; }
    std::string why() const { return std::strerror(error_); }

private:
    fs::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

// The Path= value of a trash info file, percent-decoded.
std::string recordedPath(const std::string& info)
{
    // The leading newline ties the match to the start of a line, so "Path=" inside another value
    // is not taken for the key. The result is empty when the key is missing.
    const std::size_t start = info.find("\nPath=");
    if (start == std::string::npos) {
        return {};
    }
    // Six is the length of "\nPath=". For "[Trash Info]\nPath=/a%20b\nDeletionDate=" start is 12,
    // the value begins at 18 and the next newline is at 24, so the length is 24 - 12 - 6 = 6.
    // Without a closing newline the length is huge and substr stops at the end of the text.
    const std::string encoded = info.substr(start + 6, info.find('\n', start + 1) - start - 6);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // A percent sign needs two characters after it to count as an escape; one nearer the end
        // is copied as it is. "%20" becomes 0x20, a space. The two digits are skipped here and the
        // sign itself by the loop's own step. Digits that are not hexadecimal make stoi throw,
        // which fails the test.
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += encoded[i];
        }
    }
    return decoded;
}

// Points HOME at a folder of the sandbox for one test and puts the old value back afterwards.
class TrashRunnerTest : public test::SandboxedTest {
protected:
    // Runs before each test body. XDG_DATA_HOME is cleared because it would take precedence over
    // HOME when the trash folder is located, and trashFiles() and trashInfo() assume the default
    // place below HOME.
    void SetUp() override
    {
        if (const char* home = std::getenv("HOME")) {
            savedHome_ = home;
        }
        home_ = sandbox().makeFolder("home");
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override
    {
        if (savedHome_) {
            ::setenv("HOME", savedHome_->c_str(), 1);
        }
    }

    // Calls the tool's run() directly with captured streams. Running in this process lets it see
    // the HOME that SetUp() has set, without passing an environment.
    test::ToolResult trash(const std::vector<std::string>& arguments)
    {
        return test::runInProcess([&](Streams& streams) { return run(arguments, streams); });
    }

    // Not created by the fixture: whether this folder exists after a run tells whether the tool
    // got as far as preparing the home trash.
    fs::path trashFiles() const { return home_ / ".local/share/Trash/files"; }
    fs::path trashInfo() const { return home_ / ".local/share/Trash/info"; }

    fs::path home_;

private:
    std::optional<std::string> savedHome_;
};

// Covers too few and too many arguments, an unknown mode, a mode in the wrong case and the two
// arguments swapped. Both streams stay empty, so a caller has only the status to go by.
TEST_F(TrashRunnerTest, ArgumentsOtherThanAModeAndAPathExitTwoSilently)
{
    const auto movie = sandbox().writeFile("media/Movies/film.mkv", "x").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--trash-file"},
        {"--trash-file", movie, "extra"},
        {"--delete", movie},
        {"--TRASH-FILE", movie},
        {movie, "--trash-file"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = trash(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    // Four of the cases name this movie, so a mode accepted by mistake would have moved it.
    EXPECT_TRUE(fs::exists(movie));
}

// Builds one item for each reason to refuse, then runs the cases over the same tree. Nothing may
// move, so the cases do not depend on their order.
TEST_F(TrashRunnerTest, RefusedPathsExitThreeSilentlyAndStayInPlace)
{
    const auto movie = sandbox().writeFile("media/Movies/film.mkv", "x");
    const auto folder = sandbox().makeFolder("media/Movies/Heat (1995)");
    sandbox().writeFile("media/Movies/disc.vob", "x");
    sandbox().writeFile("media/Movies/film", "x");
    sandbox().writeFile("media/Movies/notes.txt", "x");
    // A folder with a movie's extension shows that the kind of the item is checked as well as its
    // name.
    sandbox().makeFolder("media/Movies/folder.mkv");
    sandbox().makeSymlink("media/Movies/link-to-folder", folder);
    // The target is a real movie, so following the link would make the path acceptable; the
    // refusal shows that the item itself is examined.
    sandbox().makeSymlink("media/Movies/link.mkv", movie);
    sandbox().makeSymlink("media/Movies/dangling.mkv", sandbox().path("media/Movies/gone.mkv"));
    sandbox().makeFifo("media/Movies/pipe.mkv");

    // Three components only, the root counting as one.
    std::string shallowPattern = "/tmp/cvii-trash-XXXXXX";
    // mkdtemp writes the unique name over the X characters in place, hence the writable data().
    // The folder lies directly in /tmp so that its depth is known: "/", "tmp" and the new name
    // make three.
    ASSERT_NE(::mkdtemp(shallowPattern.data()), nullptr);
    const fs::path shallow = shallowPattern;
    // Gives the ".." case a real folder to step out of.
    fs::create_directories(shallow / "Movies");

    const auto at = [&](const char* relative) {
        return sandbox().path(relative).string();
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    // The ".." case has five components as written ("/", "tmp", the new name, "Movies", "..") and
    // three once it is resolved. It is refused like the plain three, so depth must be counted
    // after the path is standardized.
    const std::vector<Case> cases = {
        {"folder mode on a movie file", {"--trash", movie.string()}},
        {"file mode on a folder", {"--trash-file", folder.string()}},
        {"file mode on a folder named like a movie", {"--trash-file", at("media/Movies/folder.mkv")}},
        {"vob is not a library movie", {"--trash-file", at("media/Movies/disc.vob")}},
        {"no extension", {"--trash-file", at("media/Movies/film")}},
        {"not a movie extension", {"--trash-file", at("media/Movies/notes.txt")}},
        {"link to a folder", {"--trash", at("media/Movies/link-to-folder")}},
        {"link to a movie", {"--trash-file", at("media/Movies/link.mkv")}},
        {"dangling link", {"--trash-file", at("media/Movies/dangling.mkv")}},
        {"missing path", {"--trash-file", at("media/Movies/missing.mkv")}},
        {"FIFO named like a movie", {"--trash-file", at("media/Movies/pipe.mkv")}},
        {"three components", {"--trash", shallow.string()}},
        {"three components after removing ..", {"--trash", (shallow / "Movies/..").string()}},
        {"the root", {"--trash", "/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = trash(c.arguments);
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(fs::exists(movie));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_directory(shallow / "Movies"));
    // Refusal comes before any preparation: not even an empty trash folder has been created.
    EXPECT_FALSE(fs::exists(trashFiles()));
    // This folder lies outside the sandbox, so the test removes it itself.
    fs::remove_all(shallow);
}

// Follows one folder all the way: the printed result, the contents in files/ and the record in
// info/.
TEST_F(TrashRunnerTest, MovesAFolderIntoTheHomeTrashAndRecordsWhereItWas)
{
    const auto folder = sandbox().makeFolder("media/Movies/Heat (1995)");
    sandbox().writeFile("media/Movies/Heat (1995)/Heat.mkv", "movie");

    // With a trailing slash the last component of a path is empty in std::filesystem; the trash
    // name must still be "Heat (1995)".
    const auto result = trash({"--trash", folder.string() + "/"});

    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path location = trashFiles() / "Heat (1995)";
    EXPECT_EQ(result.out, "{\"location\":\"" + location.string() + "\",\"trashed\":true}");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Sandbox::readFile(location / "Heat.mkv"), "movie");
    const std::string info = Sandbox::readFile(trashInfo() / "Heat (1995).trashinfo");
    std::string escaped = folder.string();
    // Eleven is the length of "Heat (1995)". Space and parentheses are expected percent-encoded in
    // the record, while the name in the trash keeps them plain. The rest of the sandbox path is
    // compared unescaped, so it must hold no character that needs escaping.
    escaped.replace(escaped.find("Heat (1995)"), 11, "Heat%20%281995%29");
    // rfind from position 0 can match only at the very start, which makes it a prefix test. The
    // date's value is left out because it changes from run to run.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + escaped + "\nDeletionDate=", 0), 0U) << info;
}

// The extension is matched without regard to case, but the item keeps its own spelling in the
// trash. The five names differ, so none of them gets a number.
TEST_F(TrashRunnerTest, FileModeIgnoresTheCaseOfTheExtension)
{
    for (const char* name : {"A.MKV", "B.M2TS", "C.Mp4", "D.mpeg", "E.ts"}) {
        SCOPED_TRACE(name);
        const auto movie = sandbox().writeFile(std::string("media/Movies/") + name, "x");
        const auto result = trash({"--trash-file", movie.string()});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_FALSE(fs::exists(movie));
        EXPECT_TRUE(fs::exists(trashFiles() / name));
    }
}

TEST_F(TrashRunnerTest, PathIsJudgedAndMovedInItsStandardizedForm)
{
    const auto movie = sandbox().writeFile("media/Movies/film.mkv", "x");
    // "Other" has to exist because the path below passes through it before stepping back with
    // "..".
    sandbox().makeFolder("media/Other");
    // A link among the parent folders is not looked at; the item itself is a regular file.
    sandbox().makeSymlink("linked", sandbox().path("media"));

    // Standardizing turns this into "linked/Movies/film.mkv", which still goes through the link.
    // The film is accepted although a parent is a link, in contrast to a link as the last
    // component, which is refused with status 3.
    const auto result = trash({"--trash-file", sandbox().path("linked/Other/./../Movies/film.mkv").string()});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_EQ(result.out, "{\"location\":\"" + (trashFiles() / "film.mkv").string() + "\",\"trashed\":true}");
}

// Trashes three films in turn from the same path. Each holds its own round number, so the contents
// show which one landed under which name.
TEST_F(TrashRunnerTest, ANameAlreadyInTheTrashGetsANumberedName)
{
    std::vector<std::string> locations;
    for (int i = 0; i < 3; ++i) {
        const auto movie = sandbox().writeFile("media/Movies/film.mkv", std::to_string(i));
        const auto result = trash({"--trash-file", movie.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        locations.push_back(result.out);
    }
    // The closing quote in the search text pins the end of the name. Numbering begins at 2 and
    // goes before the extension, so the file keeps its type.
    EXPECT_NE(locations[0].find("/files/film.mkv\""), std::string::npos);
    EXPECT_NE(locations[1].find("/files/film.2.mkv\""), std::string::npos);
    EXPECT_NE(locations[2].find("/files/film.3.mkv\""), std::string::npos);
    EXPECT_EQ(Sandbox::readFile(trashFiles() / "film.mkv"), "0");
    // The third round wrote "2", so film.3.mkv holding it shows that an earlier item was not
    // overwritten.
    EXPECT_EQ(Sandbox::readFile(trashFiles() / "film.3.mkv"), "2");
    // The record takes the numbered name too; files/ and info/ entries are paired by name.
    EXPECT_TRUE(fs::exists(trashInfo() / "film.2.mkv.trashinfo"));
}

// rename refuses to move a folder into one of its own subfolders, and the home trash lies inside
// home. That gives a failure that does not depend on the user's rights.
TEST_F(TrashRunnerTest, AMoveThatRenameCannotMakeFailsAndDeletesNothing)
{
    // The home folder cannot move into its own Trash.
    sandbox().writeFile("home/Movies/keep.mkv", "x");

    const auto result = trash({"--trash", home_.string()});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "The item could not be moved to Trash. It was not permanently deleted.\n");
    EXPECT_EQ(Sandbox::readFile(home_ / "Movies/keep.mkv"), "x");
    // is_empty throws for a missing folder, so this also shows that info/ was created and that the
    // record written ahead of the move was taken back.
    EXPECT_TRUE(fs::is_empty(trashInfo())) << "a failed move leaves no trash record";
}

// A rename cannot cross file systems, so the item goes to a trash folder at the top of its own
// mount and the home trash is left alone.
TEST_F(TrashRunnerTest, AnItemOnAnotherFileSystemGoesToThatMountsTrash)
{
    struct stat shm{};
    struct stat here{};
    // Needs /dev/shm to exist, to be writable and to have a device number other than the
    // sandbox's; on the same device the home trash would be the right destination.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(sandbox().root().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    std::string pattern = "/dev/shm/cvii-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path top = pattern;
    fs::create_directories(top / "Movies");
    const fs::path movie = top / "Movies/film.mkv";
    {
        std::ofstream(movie) << "x";
    }

    const auto result = trash({"--trash-file", movie.string()});

    ASSERT_EQ(result.status, 0) << result.err;
    // The per-user folder sits at the top of the mount, not beside the item. The expected name
    // assumes that no film.mkv is in that trash yet, since a leftover would turn the new one into
    // film.2.mkv.
    const fs::path trashFolder = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    const fs::path expected = trashFolder / "files" / "film.mkv";
    EXPECT_EQ(result.out, "{\"location\":\"" + expected.string() + "\",\"trashed\":true}");
    EXPECT_TRUE(fs::exists(expected));
    EXPECT_FALSE(fs::exists(trashFiles()));
    const std::string info = Sandbox::readFile(trashFolder / "info/film.mkv.trashinfo");
    // On a mount's own trash the record is relative to the top of the mount, for example
    // "cvii-trash-AbCdEf/Movies/film.mkv", so it stays right when the volume is mounted elsewhere.
    EXPECT_NE(
        info.find("\nPath=" + (top / "Movies/film.mkv").lexically_relative("/dev/shm").string() + "\n"),
        std::string::npos)
        << info;
    // Takes away this test's two entries and leaves the trash folder itself, which can hold items
    // from outside the test.
    fs::remove(expected);
    fs::remove(trashFolder / "info/film.mkv.trashinfo");
    fs::remove_all(top);
}

// Runs the choice of trash folder through good and bad layouts on one private mount. The order is
// .Trash/uid, then .Trash-uid, then failure; an unsuitable candidate is passed over, neither
// repaired nor followed.
TEST_F(TrashRunnerTest, AMountsTrashFolderIsUsedOnlyWhenItIsPrivatelyOurs)
{
    const fs::path top = sandbox().path("volume");
    const ScratchMount mount(top);
    if (!mount.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.why();
    }
    const std::string uid = std::to_string(::getuid());
    // Stands for any owner other than the user running the test.
    constexpr uid_t kSomeoneElse = 65534;
    const fs::path shared = top / ".Trash";
    const fs::path sharedOwn = shared / uid;
    const fs::path own = top / (".Trash-" + uid);
    const fs::path elsewhere = top / "elsewhere";
    // A trash folder as another user prepares it: files/ and info/ inside, all of it theirs.
    const auto plantTrash = [&](const fs::path& folder, uid_t owner, fs::perms mode) {
        // The empty name yields the folder itself, so it is created and given away before its two
        // subfolders. A failed assertion in here leaves the lambda, not the whole test.
        for (const char* sub : {"", "files", "info"}) {
            fs::create_directories(folder / sub);
            ASSERT_EQ(::chown((folder / sub).c_str(), owner, owner), 0);
        }
        // The mode is set explicitly at the end because folders are created under the process's
        // umask.
        fs::permissions(folder, mode);
    };
    const auto makeShared = [&] {
        fs::create_directory(shared);
        // Mode 1777: everyone may create entries, and the sticky bit keeps users from renaming or
        // removing those of others.
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::optional<fs::path> expectedTrash; // none: the move must fail
    };
    const std::vector<Case> cases = {
        {"a fresh shared .Trash: our folder in it, made private", makeShared, sharedOwn},
        {"our uid's folder in .Trash made by someone else",
         [&] {
             makeShared();
             plantTrash(sharedOwn, kSomeoneElse, fs::perms::owner_all);
         },
         own},
        {"our uid's folder in .Trash is a link",
         [&] {
             // The test creates the link, so the link's owner is our own uid. Looking at ownership
             // without noticing that it is a link would accept it and put the film into the other
             // user's folder.
             makeShared();
             plantTrash(elsewhere, kSomeoneElse, fs::perms::all);
             fs::create_directory_symlink(elsewhere, sharedOwn);
         },
         own},
        {"our uid's folder in .Trash is ours but open to everyone",
         [&] {
             // The right owner is not enough: with mode 0777 others could change what is stored
             // there.
             makeShared();
             plantTrash(sharedOwn, ::getuid(), fs::perms::all);
         },
         own},
        {"a .Trash that is not sticky",
         [&] {
             // Mode 0777 without the sticky bit, so other users could swap entries in .Trash; the
             // whole folder is passed over.
             fs::create_directory(shared);
             fs::permissions(shared, fs::perms::all);
         },
         own},
        {"both trash folders made by someone else",
         [&] {
             // With both candidates unsuitable there is no fallback to the home trash, which is on
             // another file system.
             makeShared();
             plantTrash(sharedOwn, kSomeoneElse, fs::perms::owner_all);
             plantTrash(own, kSomeoneElse, fs::perms::owner_all);
         },
         std::nullopt},
        {".Trash-uid is a link",
         [&] {
             // The target is ours and private, so being a link is the one thing wrong with this
             // candidate.
             plantTrash(elsewhere, ::getuid(), fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, own);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the mount between cases, dot folders included, so that a layout from the case
        // before cannot decide the next one.
        for (const auto& entry : fs::directory_iterator(top)) {
            fs::remove_all(entry.path());
        }
        c.prepare();
        const fs::path movie = top / "Movies/film.mkv";
        fs::create_directories(movie.parent_path());
        std::ofstream(movie) << "movie";

        const auto result = trash({"--trash-file", movie.string()});

        if (c.expectedTrash) {
            ASSERT_EQ(result.status, 0) << result.err;
            const fs::path location = *c.expectedTrash / "files/film.mkv";
            EXPECT_EQ(result.out, "{\"location\":\"" + location.string() + "\",\"trashed\":true}");
            EXPECT_EQ(Sandbox::readFile(location), "movie");
            EXPECT_TRUE(fs::exists(*c.expectedTrash / "info/film.mkv.trashinfo"));
            struct stat info{};
            // lstat does not follow links, so a link in place of the folder would show up here as
            // not being a directory.
            ASSERT_EQ(::lstat(c.expectedTrash->c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_uid, ::getuid());
            // The mask keeps the nine permission bits: access for the owner and none for group or
            // others.
            EXPECT_EQ(info.st_mode & 0777, 0700U);
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "The item could not be moved to Trash. It was not permanently deleted.\n");
            EXPECT_EQ(Sandbox::readFile(movie), "movie");
        }
        // Nothing went where another user could reach it.
        for (const fs::path& planted : {sharedOwn, own, elsewhere}) {
            struct stat info{};
            // A link made by the test counts as ours and is skipped here; its target is looked at
            // under its own name, elsewhere.
            if (::lstat(planted.c_str(), &info) == 0 && info.st_uid == kSomeoneElse) {
                EXPECT_TRUE(fs::is_empty(planted / "files")) << planted;
                EXPECT_TRUE(fs::is_empty(planted / "info")) << planted;
            }
        }
        // Checked whoever owns it, because the last case plants this folder under our own uid and
        // the check above passes over it.
        if (fs::exists(elsewhere)) {
            EXPECT_TRUE(fs::is_empty(elsewhere / "files"));
        }
    }
}

// Tries names around the limit and checks two things: the shortened name in the trash and the full
// original path in the record. The suffix takes 10 of the 255 bytes, which leaves 245.
TEST_F(TrashRunnerTest, ANameTooLongForItsInfoFileIsShortenedInTheTrashAndKeptWholeInTheRecord)
{
    // "<name>.trashinfo" must fit in 255 bytes, so a trash-side name holds at most 245.
    const std::string kanji = "\xE6\x98\xA0"; // U+6620, three bytes
    std::string japanese;
    for (int i = 0; i < 82; ++i) {
        japanese += kanji;
    }
    struct Case {
        const char* name;
        std::string item; // the item's name
        bool folder;
        std::string trashed; // the name it gets in the trash
    };
    // For the kanji title 245 - 4 leaves 241 bytes for the stem, and 80 whole characters fill 240
    // of them. In the last case the part after the dot is longer than the limit by itself, so the
    // name is cut as one piece: 2 + 243 = 245.
    const std::vector<Case> cases = {
        {"245 bytes stay as they are", std::string(241, 'a') + ".mkv", false, std::string(241, 'a') + ".mkv"},
        {"246 bytes lose one of the stem", std::string(242, 'b') + ".mkv", false, std::string(241, 'b') + ".mkv"},
        {"a folder of 255 bytes", std::string(255, 'c'), true, std::string(245, 'c')},
        // 246 bytes of stem + ".mkv" = 250; the stem is cut to whole characters: 80 of them, 240 bytes.
        {"a title in kanji", japanese + ".mkv", false, japanese.substr(0, 240) + ".mkv"},
        {"a folder whose \"extension\" leaves no room",
         "d." + std::string(250, 'e'),
         true,
         "d." + std::string(243, 'e')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path item = sandbox().path("media/Movies") / c.item;
        if (c.folder) {
            fs::create_directories(item / "extras");
        } else {
            sandbox().writeFile(item.lexically_relative(sandbox().root()).string(), "movie");
        }

        const auto result = trash({c.folder ? "--trash" : "--trash-file", item.string()});

        ASSERT_EQ(result.status, 0) << result.err;
        // Guards the table itself: an expected name over the limit would be a mistake in the case.
        ASSERT_LE(c.trashed.size(), 245U);
        const fs::path location = trashFiles() / c.trashed;
        EXPECT_EQ(result.out, "{\"location\":\"" + location.string() + "\",\"trashed\":true}");
        EXPECT_TRUE(fs::exists(location));
        EXPECT_FALSE(fs::exists(item));
        // Comparing the decoded path makes the check independent of which bytes the tool escapes.
        EXPECT_EQ(recordedPath(Sandbox::readFile(trashInfo() / (c.trashed + ".trashinfo"))), item.string());
    }

    // The same long title again: numbered, and still short enough.
    const fs::path again = sandbox().writeFile("media/Movies/" + japanese + ".mkv", "second");
    const auto result = trash({"--trash-file", again.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // ".2.mkv" takes 6 bytes, leaving 239 for the stem; 79 characters of three bytes make 237. The
    // number is therefore part of the length calculation and not appended after the cut.
    const std::string numbered = japanese.substr(0, 237) + ".2.mkv";
    EXPECT_EQ(Sandbox::readFile(trashFiles() / numbered), "second");
    EXPECT_EQ(recordedPath(Sandbox::readFile(trashInfo() / (numbered + ".trashinfo"))), again.string());
}

// Starts the program itself, to cover what run() in this process does not: a real working
// directory, real exit statuses and the bytes on real streams.
TEST_F(TrashRunnerTest, TheBuiltToolWritesExactBytesAndResolvesRelativePaths)
{
    sandbox().writeFile("media/Movies/film.m4v", "x");
    const std::vector<std::string> env = {"HOME=" + home_.string()};

    // The working directory is "media", and the relative path is resolved against it. The expected
    // output has no newline at its end.
    auto moved =
        test::runBinary(CVII_TRASHRUNNER_BIN, {"--trash-file", "Movies/film.m4v"}, env, sandbox().path("media"));
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out, "{\"location\":\"" + (trashFiles() / "film.m4v").string() + "\",\"trashed\":true}");
    EXPECT_EQ(moved.err, "");

    // The same command again: the film has gone, so the path is refused as missing.
    auto refused =
        test::runBinary(CVII_TRASHRUNNER_BIN, {"--trash-file", "Movies/film.m4v"}, env, sandbox().path("media"));
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.out + refused.err, "");

    auto usage = test::runBinary(CVII_TRASHRUNNER_BIN, {}, env);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out + usage.err, "");

    auto failed = test::runBinary(CVII_TRASHRUNNER_BIN, {"--trash", home_.string()}, env);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "The item could not be moved to Trash. It was not permanently deleted.\n");
}

// The move comes before the output, so a failed write is reported by the status alone and the item
// stays in the trash.
TEST_F(TrashRunnerTest, AResultThatCannotBeWrittenIsStatusOneWithNothingMoreSaid)
{
    const std::vector<std::string> env = {"HOME=" + home_.string()};
    for (const auto output : {test::UnwritableOutput::FullDisk, test::UnwritableOutput::ClosedPipe}) {
        SCOPED_TRACE(static_cast<int>(output));
        const auto movie = sandbox().writeFile("media/Movies/film.mkv", "x");
        const auto result =
            test::runBinaryWithUnwritableOutput(CVII_TRASHRUNNER_BIN, {"--trash-file", movie.string()}, output, env);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
        // The move itself stands: the item is in the trash, not deleted.
        EXPECT_FALSE(fs::exists(movie));
        EXPECT_TRUE(fs::exists(trashFiles() / "film.mkv"));
        // Clears both entries so that the next round finds the name free; otherwise its film would
        // arrive as film.2.mkv and the check above would fail.
        fs::remove(trashFiles() / "film.mkv");
        fs::remove(trashInfo() / "film.mkv.trashinfo");
    }

    // A short write in process: the result was cut off.
    sandbox().writeFile("media/Movies/Heat (1995)/film.mkv", "x");
    // The stream accepts 10 bytes and then fails. Those are the opening brace, the quote and the
    // eight letters of "location", which is what arrives.
    const auto cut = test::runInProcessWithFailingOutput(
        [&](Streams& streams) {
            return run({"--trash", sandbox().path("media/Movies/Heat (1995)").string()}, streams);
        },
        10);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, "{\"location");
    EXPECT_EQ(cut.err, "");
}

} // namespace
} // namespace cvii::trash_runner
