/*
 * Drives a BarcodeScanHandoff through a fake host and fake sheets, so requests, answers and
 * replacements run in one thread with no camera, window or page. A request makes the host hand
 * back a FakeSheet holding the completion; a test calls that completion as a scan or a cancel
 * would, and the script for the page lands in the host's list. Replacing a sheet takes two steps:
 * the dismissal only queues its callback on the host, and the next sheet can open once
 * runPending() has run it. Tests place late or repeated requests between those two steps.
 */
#include "main/camera/BarcodeScanHandoff.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"

namespace cvii::camera {
namespace {

// A sheet that records its dismissals; their completions wait until the test runs them (as the camera queue
// would after stopping the session).
class FakeSheet : public ScanSheetSession {
public:
    FakeSheet(std::string forRequest, ScanCompletion answer)
        : request(std::move(forRequest))
        , completion(std::move(answer))
    {
    }
    void dismissForReplacement(std::function<void()> done) override
    {
        ++dismissals;
        // A dismissed sheet can no longer answer through its own member, so a test that needs a
        // late answer copies the completion before the replacement.
        completion = nullptr;
        pending->push_back(std::move(done));
    }
    std::string request;
    ScanCompletion completion;
    int dismissals = 0;
    // Not owned: presentCamera() points it at the host's queue, and it must be set before any
    // dismissal, which writes through it.
    std::deque<std::function<void()>>* pending = nullptr;
};

class HandoffHost : public BarcodeScanHandoffHost {
public:
    bool window = true;
    std::vector<std::shared_ptr<FakeSheet>> sheets;
    std::vector<std::string> scripts;
    std::deque<std::function<void()>> pending; // replacement completions, in order
    // presentCamera() is not told the request id, so request() leaves it here first. A sheet
    // opened later from runPending() is therefore labelled with the id of the last request() call.
    std::string nextRequest;

    std::shared_ptr<ScanSheetSession> presentCamera(const std::optional<Palette>&, ScanCompletion completion) override
    {
        if (!window) {
            return nullptr;
        }
        auto sheet = std::make_shared<FakeSheet>(nextRequest, std::move(completion));
        sheet->pending = &pending;
        // Keeping a share here lets tests read a sheet's dismissals after the handoff has let go
        // of it.
        sheets.push_back(sheet);
        return sheet;
    }
    void runPageScript(const std::string& script) override { scripts.push_back(script); }
    void runPending()
    {
        while (!pending.empty()) {
            // Each callback is taken off the queue before it runs, because it may open or dismiss
            // sheets and so append to the same queue; whatever it appends runs in this loop too.
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }
};

const std::string kA(32, 'a');
const std::string kB(32, 'b');
const std::string kC(32, 'c');

class Handoff : public ::testing::Test {
protected:
    HandoffHost host_;
    // Declared after host_, to which it is bound, so it is built later and destroyed first.
    BarcodeScanHandoff handoff_{host_};

    void request(const std::string& id)
    {
        host_.nextRequest = id;
        handoff_.presentBarcodeCamera(id, std::nullopt);
    }
    std::vector<std::string> sheetRequests() const
    {
        std::vector<std::string> out;
        for (const auto& sheet : host_.sheets) {
            out.push_back(sheet->request);
        }
        return out;
    }
};

TEST_F(Handoff, ACodeReachesThePageAsTheScannedEvent)
{
    request(kA);
    host_.sheets[0]->completion("4006381333931");
    ASSERT_EQ(host_.scripts.size(), 1U);
    const std::string prefix = "window.dispatchEvent(new CustomEvent('cvii-barcode-scanned',{detail:";
    const std::string& script = host_.scripts[0];
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // check. With the prefix and the three closing characters cut off, what remains must be the
    // detail object's JSON, compared parsed so that key order does not matter.
    ASSERT_EQ(script.rfind(prefix, 0), 0U);
    ASSERT_EQ(script.substr(script.size() - 3), "}))");
    const auto detail = parseJsonObject(script.substr(prefix.size(), script.size() - prefix.size() - 3));
    ASSERT_TRUE(detail);
    EXPECT_EQ(*detail, (Json{{"request", kA}, {"barcode", "4006381333931"}}));
    EXPECT_FALSE(handoff_.barcodeCamera());
    EXPECT_FALSE(handoff_.barcodeCameraRequest());
}

TEST_F(Handoff, CancelSendsNothingAndTheSameIdOpensAgain)
{
    request(kA);
    host_.sheets[0]->completion(std::nullopt);
    EXPECT_TRUE(host_.scripts.empty());
    // This would be ignored as a repeat if the cancel had left the request marked as open.
    request(kA);
    EXPECT_EQ(host_.sheets.size(), 2U);
}

TEST_F(Handoff, RepeatedRequestIsIgnored)
{
    request(kA);
    request(kA);
    EXPECT_EQ(host_.sheets.size(), 1U);
    EXPECT_EQ(host_.sheets[0]->dismissals, 0);
}

TEST_F(Handoff, ANewerRequestReplacesTheSheetAfterItsCameraStopped)
{
    request(kA);
    request(kB);
    EXPECT_EQ(host_.sheets[0]->dismissals, 1);
    EXPECT_EQ(host_.sheets.size(), 1U); // B waits for A's session to stop
    request(kB); // again while replacing: ignored
    host_.runPending();
    EXPECT_EQ(sheetRequests(), (std::vector<std::string>{kA, kB}));
    EXPECT_EQ(handoff_.barcodeCameraRequest(), kB);
}

TEST_F(Handoff, OnlyTheNewestOfSeveralReplacementsOpens)
{
    request(kA);
    request(kB);
    request(kC);
    host_.runPending();
    EXPECT_EQ(sheetRequests(), (std::vector<std::string>{kA, kC}));
}

TEST_F(Handoff, RequestsYXYWhileXClosesOpenOneSheetForY)
{
    // X = A is open; Y, X, Y arrive before A's capture session stops: A's camera queues two completions for Y.
    request(kA);
    request(kB);
    request(kA);
    request(kB);
    host_.runPending();
    EXPECT_EQ(sheetRequests(), (std::vector<std::string>{kA, kB}));
    // The first completion for B opens its sheet; the second must neither open another nor dismiss
    // the one already showing.
    ASSERT_EQ(handoff_.barcodeCamera(), host_.sheets[1]);
    EXPECT_EQ(host_.sheets[1]->dismissals, 0);
    host_.sheets[1]->completion("4006381333931");
    EXPECT_EQ(host_.scripts.size(), 1U);
}

TEST_F(Handoff, AReplacedRequestNeverAnswers)
{
    request(kA);
    ScanCompletion oldCompletion = host_.sheets[0]->completion; // a code read in A's confirmation pause
    request(kB);
    host_.runPending();
    // Called once B's sheet is up, so the completion must be tied to its own request: otherwise
    // A's code would be sent as an answer and would end B's scan.
    oldCompletion("4006381333931");
    EXPECT_TRUE(host_.scripts.empty());
    EXPECT_EQ(handoff_.barcodeCameraRequest(), kB);
}

TEST_F(Handoff, NoMainWindowLeavesNothingScanning)
{
    host_.window = false;
    request(kA);
    EXPECT_FALSE(handoff_.barcodeCamera());
    EXPECT_FALSE(handoff_.barcodeCameraRequest());
    host_.window = true;
    request(kA);
    // One sheet, not two: the attempt without a window recorded none, and its id was not kept as a
    // running request.
    EXPECT_EQ(host_.sheets.size(), 1U);
}

} // namespace
} // namespace cvii::camera
