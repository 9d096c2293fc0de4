/*
 * Checks how the position of an optical drive's tray is found, from the configuration to the
 * reading that is delivered. A selection taken from the configuration picks one row out of the
 * JSON inventory printed by a helper tool, and that row gives the reading. The probe is tested
 * with a reader, a time and a worker pool under the test's control, so its runs advance when a
 * test says so. The last group starts real shell scripts as the tool and checks exit status,
 * output size and time limit.
 */
#include "main/shell/OpticalTrayProbe.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ManualWorkerPool.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitScale.h"

namespace cvii::shell {
namespace {

using namespace std::chrono_literals;

const OpticalTrayReading kUnavailable = OpticalTrayReading::unavailable();
const OpticalTrayReading kChecking = OpticalTrayReading::checking();
// The two readings with a known position; the second value is the row's "tray_open".
const OpticalTrayReading kOpen{true, true};
const OpticalTrayReading kClosed{true, false};

TEST(OpticalTraySelection, FromTheConfiguration)
{
    struct Case {
        std::string_view name;
        std::string_view configuration;
        std::optional<OpticalTraySelection> selection;
    };
    // Values are trimmed, and one that is blank or not a string counts as absent. One of the two
    // is enough for a selection; with neither there is none.
    const auto cases = std::to_array<Case>({
        {"both trimmed",
         R"({"drive_product":" BU40N\n","optical_drive_serial":"\t K1 "})",
         OpticalTraySelection{"BU40N", "K1"}},
        {"product only", R"({"drive_product":"BU40N"})", OpticalTraySelection{"BU40N", ""}},
        {"serial only", R"({"optical_drive_serial":"K1"})", OpticalTraySelection{"", "K1"}},
        {"neither", R"({"drive_product":"  ","optical_drive_serial":false})", std::nullopt},
        {"empty", "{}", std::nullopt},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result of parseJson is dereferenced unchecked, so the configurations in the table
        // have to be valid JSON.
        EXPECT_EQ(OpticalTraySelection::from(*parseJson(c.configuration)), c.selection);
    }
}

// A serial must match exactly, case included, and when there is one the product is not compared. A
// product matches as part of the row's product, whatever the case. No match, or more than one, is
// unavailable; a single match without a true or false "tray_open" is still being checked.
TEST(SelectedOpticalTray, PicksTheOneMatchingRow)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> inventory;
        OpticalTraySelection selection;
        OpticalTrayReading reading;
    };
    const OpticalTraySelection serial{"", "KLMN1234"};
    const OpticalTraySelection product{"bu40n", ""};
    // "straße" finds "STRASSE" because the comparison folds ß to "ss", which lower-casing letter
    // by letter would not do. In the last row one bad entry spoils the whole list, although the
    // entry before it matches.
    const auto cases = std::to_array<Case>({
        {"no output", std::nullopt, serial, kUnavailable},
        {"no rows", "[]", serial, kUnavailable},
        {"serial, open", R"([{"serial":"X"},{"serial":"KLMN1234","tray_open":true}])", serial, kOpen},
        {"serial, closed", R"([{"serial":"KLMN1234","tray_open":false}])", serial, kClosed},
        {"serial, case differs", R"([{"serial":"klmn1234","tray_open":true}])", serial, kUnavailable},
        {"serial beats product",
         R"([{"serial":"KLMN1234","product":"X","tray_open":true}])",
         OpticalTraySelection{"BU40N", "KLMN1234"},
         kOpen},
        {"product in other case", R"([{"product":"BD-RE BU40N","tray_open":true}])", product, kOpen},
        {"product beyond ASCII",
         R"([{"product":"LAUFWERK STRASSE","tray_open":false}])",
         OpticalTraySelection{"straße", ""},
         kClosed},
        {"two by product", R"([{"product":"BU40N"},{"product":"BU40N-X"}])", product, kUnavailable},
        {"two by serial", R"([{"serial":"KLMN1234"},{"serial":"KLMN1234"}])", serial, kUnavailable},
        {"tray_open 1 is no position", R"([{"serial":"KLMN1234","tray_open":1}])", serial, kChecking},
        {"tray_open missing", R"([{"serial":"KLMN1234"}])", serial, kChecking},
        {"not JSON", "[{", serial, kUnavailable},
        {"not an array", R"({"serial":"KLMN1234"})", serial, kUnavailable},
        {"a row not an object", R"([{"serial":"KLMN1234","tray_open":true},7])", serial, kUnavailable},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selectedOpticalTray(c.inventory, c.selection), c.reading);
    }
}

TEST(SelectedOpticalTray, SizeAndRowLimits)
{
    const OpticalTraySelection serial{"", "S"};
    const std::string row = R"({"serial":"S","tray_open":true})";
    // Exactly 65,536 bytes is read whole; one byte more is too much.
    std::string exact = "[" + row + "]";
    // The padding goes in right after the "[", where JSON ignores spaces. The row has 31 bytes and
    // the brackets make it 33, so 65,503 spaces fill it up to the limit.
    exact.insert(1, kMaxInventoryBytes - exact.size(), ' ');
    ASSERT_EQ(exact.size(), 65'536U);
    EXPECT_EQ(selectedOpticalTray(exact, serial), kOpen);
    // The added space leaves the JSON valid, so size is the one reason to turn it down.
    EXPECT_EQ(selectedOpticalTray(exact + " ", serial), kUnavailable);

    // The matching row is the first, hence the loop from 1: 63 more rows make 64, which is still
    // accepted. The next expectation adds the 65th.
    std::string rows = "[" + row;
    for (int i = 1; i < 64; ++i) {
        rows += R"(,{"serial":"other"})";
    }
    EXPECT_EQ(selectedOpticalTray(rows + "]", serial), kOpen);
    EXPECT_EQ(selectedOpticalTray(rows + R"(,{"serial":"other"}])", serial), kUnavailable);
}

// The probe on a manual clock, a manual main queue and a queued worker pool: `read` answers from `answers`.
class OpticalTrayProbeTest : public ::testing::Test {
protected:
    OpticalTrayProbeTest()
    {
        // The callbacks use the fixture's members through `this`. The probe is declared after all
        // of them and so is destroyed before them.
        probe_ = OpticalTrayProbe::make(
            "/runtime/DriveCensus",
            [this](const std::filesystem::path& helper) {
                reads.push_back(helper.string());
                return answer;
            },
            OpticalTrayProbe::workOn(workers),
            [this] { return now; },
            [this](const OpticalTrayReading& reading) { delivered.push_back(reading); },
            queue);
    }

    OpticalTrayProbe& probe() { return *probe_; }
    // Runs the queued inventory jobs and then their replies.
    void finishRuns()
    {
        // The jobs post their replies to the queue, so the pool has to run first.
        workers.runAll();
        queue.runUntilIdle();
    }

    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::ManualWorkerPool workers;
    // The probe's own time in seconds, moved by hand. It is separate from `clock`, which belongs
    // to the queue.
    double now = 1000;
    std::optional<std::string> answer = R"([{"serial":"S1","tray_open":true},{"serial":"S2","tray_open":false}])";
    std::vector<std::string> reads;
    std::vector<OpticalTrayReading> delivered;
    std::shared_ptr<OpticalTrayProbe> probe_;
};

// Unavailable is delivered within refresh() itself, twice for two calls. The generation stays 0,
// as going from no selection to no selection is no change.
TEST_F(OpticalTrayProbeTest, WithoutASelectionEveryRefreshIsUnavailableAndNothingRuns)
{
    probe().refresh(std::nullopt);
    probe().refresh(std::nullopt);
    EXPECT_EQ(delivered, (std::vector<OpticalTrayReading>{kUnavailable, kUnavailable}));
    EXPECT_EQ(workers.pendingCount(), 0U);
    EXPECT_EQ(probe().generation(), 0U);
}

TEST_F(OpticalTrayProbeTest, CheckingAtOnceThenTheSampleWhileItIsFresh)
{
    const OpticalTraySelection selection{"", "S1"};
    probe().refresh(selection);
    EXPECT_EQ(delivered, std::vector<OpticalTrayReading>{kChecking});
    EXPECT_TRUE(probe().running());
    finishRuns();
    EXPECT_EQ(reads, std::vector<std::string>{"/runtime/DriveCensus"});
    EXPECT_EQ(delivered.back(), kOpen);
    EXPECT_FALSE(probe().running());

    // The sample dates from 1000. At 1004.9 it is still delivered; at 1005.1 it is too old and the
    // reading falls back to checking.
    now += 4.9;
    probe().refresh(selection);
    EXPECT_EQ(delivered.back(), kOpen); // fresh
    now += 0.2;
    probe().refresh(selection);
    EXPECT_EQ(delivered.back(), kChecking); // 5.1 seconds old
    // A clock that went backwards makes the sample stale too.
    finishRuns();
    // The time is now 995.1, before the sample was taken. A negative age must not pass for a fresh
    // one.
    now -= 10;
    probe().refresh(selection);
    EXPECT_EQ(delivered.back(), kChecking);
}

TEST_F(OpticalTrayProbeTest, OneRunAtATimeAndStartsHalfASecondApart)
{
    const OpticalTraySelection selection{"", "S1"};
    probe().refresh(selection);
    probe().refresh(selection);
    now += 1;
    probe().refresh(selection); // still running
    EXPECT_EQ(workers.pendingCount(), 1U);
    finishRuns();

    // The gap is counted from the start of a run, not its end: the last run ended 0.4 s ago but
    // started at 1000. A run starts here even though the sample is still fresh.
    now += 0.4; // 1.4 s after the start: a new run may start
    probe().refresh(selection);
    EXPECT_EQ(workers.pendingCount(), 1U);
    finishRuns();
    // The second run started at 1001.4. At 1001.89 the gap is 0.49 s and nothing starts; at 1001.9
    // it is half a second and the third run does.
    now += 0.49;
    probe().refresh(selection);
    EXPECT_EQ(workers.pendingCount(), 0U);
    now += 0.01;
    probe().refresh(selection);
    EXPECT_EQ(workers.pendingCount(), 1U);
    finishRuns();
    EXPECT_EQ(reads.size(), 3U);
}

TEST_F(OpticalTrayProbeTest, ARunForAChangedSelectionIsDroppedAndANewOneStartsAtOnce)
{
    probe().refresh(OpticalTraySelection{"", "S1"});
    EXPECT_EQ(probe().generation(), 1U);
    // A change of selection raises the generation at once but queues nothing while a run is under
    // way, so the count of pending jobs stays 1.
    probe().refresh(OpticalTraySelection{"", "S2"}); // while the first run is in flight
    EXPECT_EQ(probe().generation(), 2U);
    EXPECT_EQ(workers.pendingCount(), 1U);
    delivered.clear();

    workers.runNext(); // the run for S1 ends...
    queue.runUntilIdle(); // ...and is not delivered: a run for S2 starts instead
    // `now` has not moved since the first start, so the half-second gap does not hold back the run
    // for a changed selection.
    EXPECT_EQ(delivered, std::vector<OpticalTrayReading>{kChecking});
    EXPECT_TRUE(probe().running());
    EXPECT_EQ(workers.pendingCount(), 1U);
    finishRuns();
    EXPECT_EQ(delivered.back(), kClosed);
    EXPECT_EQ(probe().sample(), kClosed);

    // Dropping the selection forgets the sample.
    probe().refresh(std::nullopt);
    EXPECT_EQ(delivered.back(), kUnavailable);
    EXPECT_FALSE(probe().sample().has_value());
    // Going from a selection to none is a change as well, so the generation rises.
    EXPECT_EQ(probe().generation(), 3U);
}

TEST_F(OpticalTrayProbeTest, AFailedRunIsUnavailableAndAGoneProbeHearsNothing)
{
    answer.reset();
    probe().refresh(OpticalTraySelection{"", "S1"});
    finishRuns();
    EXPECT_EQ(delivered.back(), kUnavailable);

    // One second gets past the half-second gap, so that a job really is queued. Without it the
    // checks below would hold with nothing to run.
    now += 1;
    probe().refresh(OpticalTraySelection{"", "S1"});
    // Counted after refresh(), which may itself deliver a reading.
    const std::size_t before = delivered.size();
    probe_.reset();
    finishRuns();
    EXPECT_EQ(delivered.size(), before);
    EXPECT_EQ(reads.size(), 1U); // the job saw the probe gone and did not run the tool
}

class FreshInventoryTest : public test::SandboxedTest {};

TEST_F(FreshInventoryTest, TheToolsOutputOnSuccessOnly)
{
    struct Case {
        std::string_view name;
        std::string script;
        std::optional<std::string> output;
    };
    const auto cases = std::to_array<Case>({
        {"prints its list", "printf '[{\"serial\":\"S\"}]\\n'\n", "[{\"serial\":\"S\"}]\n"},
        {"prints and fails", "printf '[]'\nexit 1\n", std::nullopt},
        {"killed by a signal", "printf '[]'\nkill -9 $$\n", std::nullopt},
        {"exactly the limit", "head -c 65536 /dev/zero\n", std::string(65'536, '\0')},
        {"one byte over", "head -c 65537 /dev/zero\n", std::nullopt},
        // Far more than a pipe holds: the tool is never stuck writing, and the run gives nothing.
        {"chatty", "head -c 4000000 /dev/zero\nexit 0\n", std::nullopt},
        {"no arguments, error discarded", "[ $# -eq 0 ] || exit 5\necho noise >&2\nprintf ok\n", "ok"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is written under the same name for each case, replacing the one before.
        const auto tool = sandbox().writeScript("DriveCensus", c.script);
        EXPECT_EQ(freshOpticalTrayInventory(tool), c.output);
    }
}

TEST_F(FreshInventoryTest, RefusesWhatIsNotARegularFileAndBadLimits)
{
    const auto tool = sandbox().writeScript("DriveCensus", "printf '[]'\n");
    EXPECT_EQ(freshOpticalTrayInventory(tool), "[]");
    // The link leads to the very tool that was just accepted, so it is refused for being a link.
    EXPECT_FALSE(freshOpticalTrayInventory(sandbox().makeSymlink("link", tool)).has_value());
    EXPECT_FALSE(freshOpticalTrayInventory(sandbox().makeFolder("folder")).has_value());
    EXPECT_FALSE(freshOpticalTrayInventory(sandbox().path("missing")).has_value());
    // A relative path is refused. The three lines after it give the range of the time limit: above
    // 0 and up to 5 seconds, with 5 itself allowed.
    EXPECT_FALSE(freshOpticalTrayInventory("DriveCensus").has_value());
    EXPECT_FALSE(freshOpticalTrayInventory(tool, 0s).has_value());
    EXPECT_FALSE(freshOpticalTrayInventory(tool, 5.1s).has_value());
    EXPECT_TRUE(freshOpticalTrayInventory(tool, 5s).has_value());
}

TEST_F(FreshInventoryTest, AHangingToolIsTerminatedThenKilled)
{
    // Deaf to SIGTERM: the kill a second after the limit ends it.
    const auto tool = sandbox().writeScript("DriveCensus", "trap '' TERM\nprintf '[]'\nexec sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(freshOpticalTrayInventory(tool, 300ms).has_value());
    const auto took = std::chrono::steady_clock::now() - started;
    // 300 ms of limit and the one second before the kill make 1300 ms at the least. The upper
    // bound is far below the script's 30 seconds.
    EXPECT_GE(took, 1300ms);
    EXPECT_LT(took, cvii::test::patience(5s));
}

TEST_F(FreshInventoryTest, AChildLeftHoldingThePipeDoesNotHoldTheRun)
{
    // The tool prints, leaves a child with its standard output, and ends: its own output is the answer.
    const auto tool = sandbox().writeScript("DriveCensus", "printf '[]'\n(sleep 3; echo late) &\nexit 0\n");
    // The child keeps the pipe open for 3 seconds. An answer in under 2 shows that the run ends
    // with the tool and does not wait for the end of the pipe.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(freshOpticalTrayInventory(tool, 3s), "[]");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

} // namespace
} // namespace cvii::shell
