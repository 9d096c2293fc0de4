// Exports of playback-history backups on real files: the verified copy, the backup record's checks, and the
// page's request from the save panel to its window event.
#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "main/shell/PlaybackHistoryCopies.h"
#include "main/shell/ThemedWebView.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/Sandbox.h"

namespace cvii::shell {
using namespace std::string_literals;
namespace {

// An id is exactly 32 lowercase hex digits; the malformed-id test below shows that a shorter,
// longer or upper-case one is turned away.
const std::string kId = "0123456789abcdef0123456789abcdef";
// The s suffix keeps the text after the embedded zero byte, giving 29 bytes; a plain literal
// converted to std::string would stop at 15.
const std::string kDatabase = "SQLite format 3\0 history rows"s;

using test::folderEntries;

// The bytes value is pasted in without quotes, so a test can supply any JSON token there, such as
// 1024.5, true or a quoted string.
std::string record(std::string_view id, std::string_view sha, std::string_view bytes)
{
    return R"({"id":")" + std::string(id) + R"(","sha256":")" + std::string(sha) + R"(","bytes":)" +
        std::string(bytes) + "}";
}

class PlaybackHistoryExportTest : public test::SandboxedTest {
protected:
    // Writes the two halves of a backup as given, without making them agree, so a test can pair a
    // database with a record that does not describe it.
    void writeBackup(const std::string& database, const std::string& recordText)
    {
        sandbox().writeFile("runtime/playback-backups/" + kId + ".sqlite3", database);
        sandbox().writeFile("runtime/playback-backups/" + kId + ".json", recordText);
    }
    // Digest and size both come from the same string, so this pair always matches.
    void writeBackup(const std::string& database)
    {
        writeBackup(database, record(kId, sha256Hex(database), std::to_string(database.size())));
    }
    // Takes the runtime folder, not the backups folder: the export finds playback-backups and the
    // two files named after the id by itself.
    Status exportTo(const std::filesystem::path& destination)
    {
        return exportPlaybackBackup(sandbox().path("runtime"), kId, destination);
    }
    std::filesystem::path destination() { return sandbox().path("out/History.sqlite3"); }
};

TEST_F(PlaybackHistoryExportTest, AVerifiedBackupIsCopiedOverAnExistingFile)
{
    writeBackup(kDatabase);
    sandbox().writeFile("out/History.sqlite3", "old");
    ASSERT_TRUE(exportTo(destination()));
    EXPECT_EQ(test::Sandbox::readFile(destination()), kDatabase);
    // The listing would also show a temporary file left beside the finished copy.
    EXPECT_EQ(folderEntries(sandbox().path("out")), std::vector<std::string>{"History.sqlite3"});
}

TEST_F(PlaybackHistoryExportTest, AnEmptyBackupExportsAnEmptyFile)
{
    writeBackup("", record(kId, sha256Hex(""), "0"));
    // The export does not create the destination's folder, so the test has to; a missing one is an
    // error, as a later test shows.
    sandbox().makeFolder("out");
    ASSERT_TRUE(exportTo(destination()));
    EXPECT_EQ(test::Sandbox::readFile(destination()), "");
}

TEST_F(PlaybackHistoryExportTest, ADatabaseThatDoesNotMatchItsRecordLeavesTheDestinationUntouched)
{
    const std::string sha = sha256Hex(kDatabase);
    const std::string size = std::to_string(kDatabase.size());
    std::string changed = kDatabase;
    // Turns "SQLite" into "SQLXte" and keeps the length at 29, so the size still agrees with the
    // record and the digest alone gives the change away.
    changed[3] = 'X';
    // Against a record of 29 bytes, the first two databases have 30 and 28. The third has the
    // right size but other content. The last two leave the database intact and spoil the record's
    // digest instead: one belongs to another text, the other is 64 capital letters.
    const std::vector<std::pair<std::string, std::string>> cases{
        {kDatabase + "!", record(kId, sha, size)},
        {kDatabase.substr(1), record(kId, sha, size)},
        {changed, record(kId, sha, size)},
        {kDatabase, record(kId, sha256Hex("other"), size)},
        {kDatabase, record(kId, std::string(64, 'A'), size)},
    };
    for (const auto& [database, recordText] : cases) {
        writeBackup(database, recordText);
        // Put back for every case, so a copy that wrongly went through in one round cannot be
        // mistaken for an untouched file in the next.
        sandbox().writeFile("out/History.sqlite3", "old");
        const auto status = exportTo(destination());
        ASSERT_FALSE(status) << recordText;
        EXPECT_EQ(status.error().code, kFileReadCorruptFile);
        EXPECT_EQ(test::Sandbox::readFile(destination()), "old");
        EXPECT_EQ(folderEntries(sandbox().path("out")), std::vector<std::string>{"History.sqlite3"});
    }
}

TEST_F(PlaybackHistoryExportTest, TheRecordsBytesMustBeAWholeNumberInRange)
{
    struct Case {
        std::string bytes;
        // Empty means that the record must be refused.
        std::optional<std::int64_t> accepted;
    };
    // The limit is 1,073,741,824 bytes (2^30), itself accepted. A value may be written as 1024.0,
    // since it is still whole. 1e300 and 18446744073709551615 do not fit a signed 64-bit integer,
    // so they have to be refused before any conversion; 9223372036854775807 does fit and fails on
    // the limit.
    const std::vector<Case> cases{
        {"1024", 1024},
        {"1024.0", 1024},
        {"0", 0},
        {"1073741824", 1'073'741'824},
        {"1073741825", std::nullopt},
        {"1024.5", std::nullopt},
        {"-1", std::nullopt},
        {"true", std::nullopt},
        {R"("1024")", std::nullopt},
        {"1e300", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"null", std::nullopt},
    };
    // 64 hex digits are a well-formed digest, and parsing a record does not compare it with a
    // database, so the bytes value decides each case.
    const std::string sha(64, 'a');
    for (const auto& c : cases) {
        const auto parsed = playbackBackupRecord(record(kId, sha, c.bytes), kId);
        // A refused record becomes an empty optional, which lets one comparison cover both
        // outcomes.
        EXPECT_EQ(parsed ? std::optional<std::int64_t>(parsed->bytes) : std::nullopt, c.accepted) << c.bytes;
    }
    // Three records that fail for other reasons: a well-formed id that is not the one asked for,
    // no digest, and an array where an object is needed.
    EXPECT_FALSE(playbackBackupRecord(record("ffffffffffffffffffffffffffffffff", sha, "1"), kId));
    EXPECT_FALSE(playbackBackupRecord(R"({"id":")" + kId + R"(","bytes":1})", kId));
    EXPECT_FALSE(playbackBackupRecord("[]", kId));
}

TEST_F(PlaybackHistoryExportTest, UnusableBackupFilesEndInAnErrorWithoutReadingTheDatabase)
{
    const auto good = record(kId, sha256Hex(kDatabase), std::to_string(kDatabase.size()));
    sandbox().makeFolder("out");

    // The good record is 128 characters, so 8,065 spaces are added. Trailing spaces are legal JSON
    // and the record still describes the database, which leaves its length as the reason to refuse
    // it.
    writeBackup(kDatabase, good + std::string(8193 - good.size(), ' ')); // 8,193 bytes
    EXPECT_FALSE(exportTo(destination()));

    std::filesystem::remove(sandbox().path("runtime/playback-backups/" + kId + ".json"));
    sandbox().writeFile("elsewhere.json", good);
    // The link leads to a record that would pass, so the refusal is about the link and not the
    // content.
    sandbox().makeSymlink("runtime/playback-backups/" + kId + ".json", sandbox().path("elsewhere.json"));
    EXPECT_FALSE(exportTo(destination()));

    // A FIFO for a record or a database never hangs the worker.
    std::filesystem::remove(sandbox().path("runtime/playback-backups/" + kId + ".json"));
    sandbox().makeFifo("runtime/playback-backups/" + kId + ".json");
    EXPECT_FALSE(exportTo(destination()));
    std::filesystem::remove(sandbox().path("runtime/playback-backups/" + kId + ".json"));
    std::filesystem::remove(sandbox().path("runtime/playback-backups/" + kId + ".sqlite3"));
    // The record is a good regular file again, so the export gets past it and meets the FIFO in
    // the database's place.
    sandbox().writeFile("runtime/playback-backups/" + kId + ".json", good);
    sandbox().makeFifo("runtime/playback-backups/" + kId + ".sqlite3");
    EXPECT_FALSE(exportTo(destination()));

    // A database that is a link to the real one.
    std::filesystem::remove(sandbox().path("runtime/playback-backups/" + kId + ".sqlite3"));
    sandbox().writeFile("real.sqlite3", kDatabase);
    // The target holds exactly the bytes the record describes; following the link would have made
    // the export succeed.
    sandbox().makeSymlink("runtime/playback-backups/" + kId + ".sqlite3", sandbox().path("real.sqlite3"));
    EXPECT_FALSE(exportTo(destination()));

    // The backups folder itself a link.
    std::filesystem::rename(sandbox().path("runtime/playback-backups"), sandbox().path("backups"));
    sandbox().makeSymlink("runtime/playback-backups", sandbox().path("backups"));
    EXPECT_FALSE(exportTo(destination()));

    // Checked once for all the attempts above: none may leave even a partial file.
    EXPECT_TRUE(folderEntries(sandbox().path("out")).empty());
}

TEST_F(PlaybackHistoryExportTest, ADestinationFolderThatCannotTakeTheCopyFails)
{
    writeBackup(kDatabase);
    const auto status = exportTo(sandbox().path("missing/History.sqlite3"));
    ASSERT_FALSE(status);
    // The backup itself is valid, so the code has to be one for writing, not the corrupt-file code
    // of the tests above.
    EXPECT_EQ(status.error().code, kFileWriteUnknown);
}

// The page's side: the save panel's answer, the copy on the workers and the window event.
class PlaybackHistoryExportRequestTest : public test::ShellKitTest {
protected:
    // Stands in for the window side. It answers the save panel inside the call itself, so a test
    // sets the answer before each request, and the count of panels shows whether a request got
    // that far.
    class RecordingHost final : public PlaybackHistoryCopies::Host {
    public:
        void chooseExportDestination(ThemedWebView& /*page*/, Chosen chosen) override
        {
            ++asked;
            chosen(answer);
        }
        void chooseImportSource(ThemedWebView& /*page*/, Chosen chosen) override { chosen(std::nullopt); }
        // Hands out a reference to the host's own slot, so what the copies object stores there
        // stays visible to the host.
        std::optional<PlaybackImport>& playbackImport() override { return import; }
        double now() const override { return 0; }
        // Empty stands for a dismissed panel, which is also the starting state.
        std::optional<std::filesystem::path> answer;
        int asked = 0;
        std::optional<PlaybackImport> import;
    };

    std::vector<std::string> events()
    {
        std::vector<std::string> sent;
        for (const auto& line : journalLines()) {
            const auto event = OrderedJson::parse(line);
            if (event.value("event", "") == "script") {
                sent.push_back(event.value("script", ""));
            }
        }
        return sent;
    }
    // Spells out the whole script, so the order of the keys, id before state, is part of what is
    // compared.
    static std::string exportEvent(std::string_view state)
    {
        return "window.dispatchEvent(new CustomEvent('cvii-playback-backup-export',{detail:{\"id\":\"" + kId +
            "\",\"state\":\"" + std::string(state) + "\"}}))";
    }

    // The host must stay declared before the copies object, which is built with it: members are
    // constructed in this order and destroyed in reverse.
    RecordingHost host;
    std::shared_ptr<ThemedWebView> page = std::make_shared<ThemedWebView>(kit(), web(), sandbox().path("assets"));
    PlaybackHistoryCopies copies{sandbox().path("runtime"), shellWorkers(), queue(), host};
};

TEST_F(PlaybackHistoryExportRequestTest, TheOutcomeReachesThePageAsAWindowEvent)
{
    sandbox().writeFile("runtime/playback-backups/" + kId + ".sqlite3", kDatabase);
    sandbox().writeFile(
        "runtime/playback-backups/" + kId + ".json",
        record(kId, sha256Hex(kDatabase), std::to_string(kDatabase.size())));
    sandbox().makeFolder("out");

    copies.exportBackup(kId, *page); // dismissed
    host.answer = sandbox().path("out/a.sqlite3");
    copies.exportBackup(kId, *page);
    host.answer = sandbox().path("missing/b.sqlite3");
    copies.exportBackup(kId, *page);
    // Two jobs for three requests: the dismissed panel never reaches the workers.
    EXPECT_EQ(shellWorkers().runAll(), 2U);
    // The workers run first and the queue after them, because the outcome of a copy comes back to
    // the page by way of the queue.
    queue().runUntilIdle();

    EXPECT_EQ(
        events(), (std::vector<std::string>{exportEvent("cancelled"), exportEvent("saved"), exportEvent("error")}));
    EXPECT_EQ(test::Sandbox::readFile(sandbox().path("out/a.sqlite3")), kDatabase);
}

TEST_F(PlaybackHistoryExportRequestTest, AMalformedIdAsksNothingAndSendsNothing)
{
    // In turn 31 digits, capital letters, a trailing newline and 33 digits. The newline matters
    // because a pattern match with a loose end anchor would let it through.
    for (const std::string& id :
         std::vector<std::string>{kId.substr(1), "0123456789ABCDEF0123456789abcdef", kId + "\n", kId + "0"}) {
        copies.exportBackup(id, *page);
    }
    // No panel was shown, so the id is checked before the user is asked anything.
    EXPECT_EQ(host.asked, 0);
    queue().runUntilIdle();
    EXPECT_TRUE(events().empty());
}

} // namespace
} // namespace cvii::shell
