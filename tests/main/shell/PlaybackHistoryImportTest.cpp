// Imports of playback-history copies on real files: the staged pair, every refusal leaving nothing of the import
// behind, and the page's request from the open panel to its window events.
#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "main/shell/PlaybackHistoryCopies.h"
#include "main/shell/PlaybackImportCancellation.h"
#include "main/shell/ThemedWebView.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/Sandbox.h"

namespace cvii::shell {
using namespace std::string_literals;
namespace {

// 32 lowercase hex digits, the form the staging function demands; the files it makes are named
// after it.
const std::string kImportedId = "0123456789abcdef0123456789abcdef";

// A rollback-journal database header (write and read versions 1) padded to `size` bytes.
std::string database(std::size_t size, char write = 1, char read = 1)
{
    // The s suffixes keep the zero bytes. The magic takes 16 bytes and the page size two (0x1000,
    // or 4,096), which puts the write and read versions at offsets 18 and 19, where SQLite has
    // them.
    std::string bytes = "SQLite format 3\0"s + "\x10\x00"s + write + read;
    // The header takes 20 bytes, so a smaller size would cut into it instead of padding.
    bytes.resize(size, 'r');
    return bytes;
}

using test::folderEntries;

// Uses lstat so that a link would report its own mode, not its target's. The mask drops the file
// type and keeps the permission and special bits.
unsigned modeOf(const std::filesystem::path& path)
{
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Maps success to 0, so an unexpected success shows up as a mismatched code instead of a read of
// an error that is not there.
int codeOf(const Status& status)
{
    return status ? 0 : status.error().code;
}

class PlaybackHistoryImportTest : public test::SandboxedTest {
protected:
    // Staging creates its own folder but not the one above it, so the runtime folder has to exist
    // first.
    PlaybackHistoryImportTest() { sandbox().makeFolder("runtime"); }

    std::filesystem::path staging() { return sandbox().path("runtime/playback-imports"); }
    Status stage(const std::filesystem::path& source, const StagingProgress& progress = {})
    {
        // The time ends in .25, which a double holds exactly, so the manifest's value can be
        // compared for equality.
        return stagePlaybackHistory(source, staging(), kImportedId, 1'700'000'000.25, progress);
    }
};

TEST_F(PlaybackHistoryImportTest, AValidCopyIsStagedWithItsManifest)
{
    const std::string bytes = database(100);
    const auto source = sandbox().writeFile("History.sqlite3", bytes);
    std::vector<int> percents;
    ASSERT_TRUE(stage(source, [&](int percent) {
        percents.push_back(percent);
        // Returning true lets the copy go on; false cancels it.
        return true;
    }));

    EXPECT_EQ(folderEntries(staging()), (std::vector<std::string>{kImportedId + ".json", kImportedId + ".sqlite3"}));
    // Folder and files are open to their owner alone.
    EXPECT_EQ(modeOf(staging()), 0700U);
    EXPECT_EQ(modeOf(staging() / (kImportedId + ".sqlite3")), 0600U);
    EXPECT_EQ(modeOf(staging() / (kImportedId + ".json")), 0600U);
    EXPECT_EQ(test::Sandbox::readFile(staging() / (kImportedId + ".sqlite3")), bytes);
    const auto manifest = parseJsonObject(test::Sandbox::readFile(staging() / (kImportedId + ".json")));
    ASSERT_TRUE(manifest);
    // Together with the five checks below, this rules out any extra member in the manifest.
    EXPECT_EQ(manifest->size(), 5U);
    EXPECT_EQ(getInt64(*manifest, "schema"), 1);
    EXPECT_EQ(getString(*manifest, "id"), kImportedId);
    EXPECT_EQ(getNumber(*manifest, "created"), 1'700'000'000.25);
    EXPECT_EQ(getInt64(*manifest, "bytes"), 100);
    EXPECT_EQ(getString(*manifest, "sha256"), sha256Hex(bytes));
    // One report before the first byte, one after the single chunk and one more after that.
    // Staging stops at 99; the 100 appears in the "staged" event that the page gets.
    EXPECT_EQ(percents, (std::vector<int>{0, 99, 99}));
    EXPECT_EQ(test::Sandbox::readFile(source), bytes); // the chosen file is only read
}

TEST_F(PlaybackHistoryImportTest, ASourceLargerThanAChunkReportsItsProgress)
{
    const auto source = sandbox().writeFile("History.sqlite3", database(kPlaybackHistoryChunk * 2 + 10));
    std::vector<int> percents;
    ASSERT_TRUE(stage(source, [&](int percent) {
        percents.push_back(percent);
        return true;
    }));
    // Two chunks and 10 bytes: the first chunk is just under half, cut down to 49, and the second
    // just under the whole. The last 10 bytes complete the copy but are still reported as 99, and
    // a final 99 follows.
    EXPECT_EQ(percents, (std::vector<int>{0, 49, 99, 99, 99}));
}

TEST_F(PlaybackHistoryImportTest, SizesAndHeadersOutsideTheRulesAreRefusedLeavingNothing)
{
    struct Case {
        std::string name;
        std::string bytes;
        int code;
    };
    // 100 bytes is the smallest size accepted, so 99 falls one short. Version 2 marks write-ahead
    // logging and is refused even when just the write version has it. The last case has "!" where
    // the magic's sixteenth byte must be zero, with the rest of the header in order.
    const std::vector<Case> cases{
        {"99 bytes", database(99), kFileReadCorruptFile},
        {"write-ahead log", database(200, 2, 2), kFileReadCorruptFile},
        {"write version 2", database(200, 2, 1), kFileReadCorruptFile},
        {"not SQLite", std::string(200, 'x'), kFileReadCorruptFile},
        {"magic without its zero", "SQLite format 3!\x10\x00\x01\x01"s + std::string(180, 'r'), kFileReadCorruptFile},
    };
    for (const auto& c : cases) {
        const auto source = sandbox().writeFile("History.sqlite3", c.bytes);
        EXPECT_EQ(codeOf(stage(source)), c.code) << c.name;
        EXPECT_TRUE(folderEntries(staging()).empty()) << c.name;
    }
}

TEST_F(PlaybackHistoryImportTest, TheSizeLimitIsOneGibibyte)
{
    // Sparse files: the size check happens on the open descriptor before anything is read.
    const auto source = sandbox().writeFile("History.sqlite3", database(100));
    // Growing the file this way leaves the valid header in place, so its size is what gets it
    // refused.
    ASSERT_EQ(::truncate(source.c_str(), kPlaybackHistoryMaxBytes + 1), 0);
    EXPECT_EQ(codeOf(stage(source)), kFileReadCorruptFile);
    // At exactly the limit the copy begins: cancelled at its first progress report rather than refused.
    ASSERT_EQ(::truncate(source.c_str(), kPlaybackHistoryMaxBytes), 0);
    // Stopping at the first report also spares the test from copying a gibibyte.
    EXPECT_EQ(codeOf(stage(source, [](int) { return false; })), kUserCancelled);
    EXPECT_TRUE(folderEntries(staging()).empty());
}

TEST_F(PlaybackHistoryImportTest, SourcesThatAreNotRegularFilesAreRefusedWithoutWaiting)
{
    sandbox().writeFile("real.sqlite3", database(100));
    const auto link = sandbox().makeSymlink("link.sqlite3", sandbox().path("real.sqlite3"));
    // The link leads to a valid database, yet it gets the same code as a missing file, so it is
    // not followed.
    EXPECT_EQ(codeOf(stage(link)), kFileReadNoPermission);
    EXPECT_EQ(codeOf(stage(sandbox().path("missing.sqlite3"))), kFileReadNoPermission);
    // A FIFO without a writer would block an ordinary open.
    EXPECT_EQ(codeOf(stage(sandbox().makeFifo("fifo.sqlite3"))), kFileReadCorruptFile);
    // A folder, like the FIFO, gets the corrupt-file code rather than the one for a source that
    // could not be opened.
    EXPECT_EQ(codeOf(stage(sandbox().makeFolder("folder.sqlite3"))), kFileReadCorruptFile);
    EXPECT_TRUE(folderEntries(staging()).empty());
}

TEST_F(PlaybackHistoryImportTest, BadArgumentsAreRefusedBeforeAnythingIsMade)
{
    const auto source = sandbox().writeFile("History.sqlite3", database(100));
    // The last id would lead out of the staging folder if it were joined to the path unchecked.
    for (const std::string& id : std::vector<std::string>{
             kImportedId.substr(1), "0123456789ABCDEF0123456789abcdef", kImportedId + "\n", "../" + kImportedId}) {
        EXPECT_EQ(codeOf(stagePlaybackHistory(source, staging(), id, 1)), kFileReadCorruptFile) << id;
    }
    // NaN is neither below nor above any bound, so a plain range comparison can miss it, and JSON
    // has no way to write it or infinity.
    for (const double now : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(codeOf(stagePlaybackHistory(source, staging(), kImportedId, now)), kFileReadCorruptFile) << now;
    }
    EXPECT_EQ(codeOf(stagePlaybackHistory({}, staging(), kImportedId, 1)), kFileReadCorruptFile);
    // A relative path is refused even though a file of that name exists in the sandbox.
    EXPECT_EQ(codeOf(stagePlaybackHistory("History.sqlite3", staging(), kImportedId, 1)), kFileReadCorruptFile);
    // The staging folder itself is not made until the arguments have passed.
    EXPECT_FALSE(std::filesystem::exists(staging()));
}

TEST_F(PlaybackHistoryImportTest, AStagingPathThatIsALinkOrAFileIsRefused)
{
    const auto source = sandbox().writeFile("History.sqlite3", database(100));
    sandbox().makeFolder("elsewhere");
    sandbox().makeSymlink("runtime/playback-imports", sandbox().path("elsewhere"));
    EXPECT_EQ(codeOf(stage(source)), kFileWriteNoPermission);
    // Nothing was written through the link into the folder it points to.
    EXPECT_TRUE(folderEntries(sandbox().path("elsewhere")).empty());

    // Removes the link itself; its target stays.
    std::filesystem::remove(staging());
    sandbox().writeFile("runtime/playback-imports", "");
    EXPECT_EQ(codeOf(stage(source)), kFileWriteNoPermission);

    // Without the runtime folder the staging folder is not made.
    const auto status = stagePlaybackHistory(source, sandbox().path("missing/playback-imports"), kImportedId, 1);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().domain, "POSIX");
    EXPECT_FALSE(std::filesystem::exists(sandbox().path("missing")));
}

TEST_F(PlaybackHistoryImportTest, AnImportAlreadyStagedIsNeverReplaced)
{
    const auto source = sandbox().writeFile("History.sqlite3", database(100));
    // Either half of an earlier pair is enough to refuse. When just the manifest exists, the
    // listing below also shows that no database of the new import stays beside it.
    for (const std::string& name : {kImportedId + ".sqlite3", kImportedId + ".json"}) {
        // Clears the previous round's file, which would otherwise block this one under the other
        // name.
        std::filesystem::remove_all(staging());
        sandbox().writeFile("runtime/playback-imports/" + name, "earlier");
        EXPECT_EQ(codeOf(stage(source)), kFileWriteFileExists) << name;
        EXPECT_EQ(folderEntries(staging()), std::vector<std::string>{name});
        EXPECT_EQ(test::Sandbox::readFile(staging() / name), "earlier");
    }
}

TEST_F(PlaybackHistoryImportTest, ASourceChangedWhileItIsCopiedIsRefusedLeavingNothing)
{
    struct Case {
        std::string name;
        // Returns nothing because the ASSERT macros need a void function; they could not stand in
        // the progress callback, which returns a bool.
        std::function<void(const std::filesystem::path&)> change;
    };
    const std::vector<Case> cases{
        {"touched",
         [](const std::filesystem::path& path) {
             // Sets the modification time and leaves the access time alone. Size and content do
             // not change, so comparing lengths would not notice.
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"grown",
         [](const std::filesystem::path& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "x", 1), 1);
             ::close(fd);
         }},
        {"shrunk",
         [](const std::filesystem::path& path) {
             ASSERT_EQ(::truncate(path.c_str(), 150), 0);
         }},
        {"mode changed",
         [](const std::filesystem::path& path) {
             // Size, content and modification time stay as they were; just the mode and the
             // inode's change time can tell.
             ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        const auto source = sandbox().writeFile("History.sqlite3", database(200));
        bool changed = false;
        const auto status = stage(source, [&](int) {
            // The change is made at the first report, when the source has been accepted but not
            // yet copied, and once only, or a later report would append or truncate again.
            if (!changed) {
                changed = true;
                c.change(source);
            }
            return true;
        });
        EXPECT_EQ(codeOf(status), kFileReadCorruptFile) << c.name;
        EXPECT_TRUE(folderEntries(staging()).empty()) << c.name;
    }
}

TEST_F(PlaybackHistoryImportTest, ACancelledCopyLeavesNothing)
{
    const auto source = sandbox().writeFile("History.sqlite3", database(kPlaybackHistoryChunk * 3));
    // The callback allows this many reports and refuses the next. With three chunks, stopping
    // after 3 refuses the fourth report, the one for the last chunk, so even a copy with all its
    // data written is removed.
    for (const int stopAt : {0, 1, 3}) {
        int calls = 0;
        EXPECT_EQ(codeOf(stage(source, [&](int) { return ++calls <= stopAt; })), kUserCancelled) << stopAt;
        EXPECT_TRUE(folderEntries(staging()).empty()) << stopAt;
    }
}

// The page's side: the open panel's answer, the copy on the workers, cancellation and the window events.
class PlaybackHistoryImportRequestTest : public test::ShellKitTest {
protected:
    // Unlike an immediate answer, the open panel's callback is kept until the test calls answer(),
    // which leaves room to cancel or to ask again while the panel is up.
    class RecordingHost final : public PlaybackHistoryCopies::Host {
    public:
        void chooseExportDestination(ThemedWebView& /*page*/, Chosen chosen) override { chosen(std::nullopt); }
        void chooseImportSource(ThemedWebView& /*page*/, Chosen chosen) override
        {
            waiting.push_back(std::move(chosen));
        }
        std::optional<PlaybackImport>& playbackImport() override { return import; }
        double now() const override { return 1'700'000'000.5; }
        // Answers the oldest panel still up.
        void answer(std::optional<std::filesystem::path> chosen)
        {
            // A panel must be waiting, as front() on an empty vector is undefined. The callback
            // leaves the vector before it runs, so it could open another panel without disturbing
            // the one being answered.
            auto panel = std::move(waiting.front());
            waiting.erase(waiting.begin());
            panel(std::move(chosen));
        }
        std::vector<Chosen> waiting;
        // Filled while an import is registered and empty once it has ended; this is what makes a
        // second request busy.
        std::optional<PlaybackImport> import;
    };

    // The details of the import events sent to the page, in order.
    std::vector<Json> events()
    {
        static const std::string prefix =
            "window.dispatchEvent(new CustomEvent('cvii-playback-history-import',{detail:";
        std::vector<Json> sent;
        for (const auto& line : journalLines()) {
            const auto event = OrderedJson::parse(line);
            const std::string script = event.value("script", "");
            if (event.value("event", "") == "script" && script.starts_with(prefix)) {
                // Cuts off the prefix and the three closing characters "}))", which leaves the
                // detail object alone.
                sent.push_back(Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 3)));
            }
        }
        return sent;
    }
    static Json event(const std::string& id, std::string_view state, std::optional<int> percent = std::nullopt)
    {
        Json detail{{"id", id}, {"state", state}};
        // Without a percent the key is left out entirely, so an event that carries an unexpected
        // one does not compare equal.
        if (percent) {
            detail["percent"] = *percent;
        }
        return detail;
    }

    RecordingHost host;
    std::shared_ptr<ThemedWebView> page = std::make_shared<ThemedWebView>(kit(), web(), sandbox().path("assets"));
    PlaybackHistoryCopies copies{sandbox().path("runtime"), shellWorkers(), queue(), host};
};

TEST_F(PlaybackHistoryImportRequestTest, AChosenCopyIsStagedAndThePageFollowsIt)
{
    sandbox().makeFolder("runtime");
    const auto source = sandbox().writeFile("History.sqlite3", database(100));
    copies.importHistory(*page);
    ASSERT_TRUE(host.import);
    // Copied now because the registration is gone by the time the events are checked.
    const std::string id = host.import->id;
    EXPECT_TRUE(isLowerHex(id, 32));
    host.answer(source);
    EXPECT_EQ(shellWorkers().runAll(), 1U);
    queue().runUntilIdle();

    // The first "copying" is sent before the file has been examined, as the failing import below
    // gets it too; the second needs a source that passed. The 99s that staging reports for this
    // size are not among the events.
    EXPECT_EQ(
        events(),
        (std::vector<Json>{
            event(id, "choosing"), event(id, "copying", 0), event(id, "copying", 0), event(id, "staged", 100)}));
    EXPECT_FALSE(host.import);
    const auto manifest =
        parseJsonObject(test::Sandbox::readFile(sandbox().path("runtime/playback-imports/" + id + ".json")));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(getNumber(*manifest, "created"), 1'700'000'000.5);
}

TEST_F(PlaybackHistoryImportRequestTest, ASecondRequestWhileOneIsRegisteredIsBusy)
{
    copies.importHistory(*page);
    const std::string first = host.import->id;
    copies.importHistory(*page);
    // The second request opened no panel and did not take over the registration.
    EXPECT_EQ(host.waiting.size(), 1U);
    EXPECT_EQ(host.import->id, first);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 3U);
    // The refused request still gets an id of its own and a "choosing" event before "busy", so the
    // page can tell the two apart.
    const std::string second = sent[1]["id"];
    EXPECT_NE(second, first);
    EXPECT_EQ(sent, (std::vector<Json>{event(first, "choosing"), event(second, "choosing"), event(second, "busy")}));

    // Dismissing the panel ends the first; a new one can start at once.
    host.answer(std::nullopt);
    // Neither the workers nor the queue has run: a dismissal frees the slot within the callback.
    EXPECT_FALSE(host.import);
    copies.importHistory(*page);
    EXPECT_EQ(host.waiting.size(), 1U);
    EXPECT_TRUE(host.import);
    // Index 3 follows the three events above, so "cancelled" went out before the new request's own
    // events.
    EXPECT_EQ(events()[3], event(first, "cancelled"));
}

TEST_F(PlaybackHistoryImportRequestTest, ACancelBeforeTheCopyEndsItAsCancelledLeavingNothing)
{
    sandbox().makeFolder("runtime");
    const auto source = sandbox().writeFile("History.sqlite3", database(100));
    copies.importHistory(*page);
    const std::string id = host.import->id;
    // The cancellation is remembered: the file chosen afterwards is not staged, and the import
    // ends as cancelled rather than as an error.
    host.import->cancel->cancel(); // while the panel is still up
    host.answer(source);
    shellWorkers().runAll();
    queue().runUntilIdle();
    EXPECT_EQ(events().back(), event(id, "cancelled"));
    EXPECT_FALSE(host.import);
    EXPECT_TRUE(folderEntries(sandbox().path("runtime/playback-imports")).empty());
}

TEST_F(PlaybackHistoryImportRequestTest, AFailedCopyEndsInError)
{
    sandbox().makeFolder("runtime");
    const auto source = sandbox().writeFile("History.sqlite3", database(99));
    copies.importHistory(*page);
    const std::string id = host.import->id;
    host.answer(source);
    shellWorkers().runAll();
    queue().runUntilIdle();
    // At 99 bytes the file is refused before staging reports any progress, so there is a single
    // "copying" event, and the error carries no percent.
    EXPECT_EQ(events(), (std::vector<Json>{event(id, "choosing"), event(id, "copying", 0), event(id, "error")}));
    // A failure frees the slot too, or every later import would be busy.
    EXPECT_FALSE(host.import);
}

} // namespace
} // namespace cvii::shell
