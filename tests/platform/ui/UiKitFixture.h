// A UI kit on a manual clock and queue, with the journal kept in memory and window frames saved in the test's
// sandbox.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/UserDefaults.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAction.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiApplicationDelegate.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform::test_ui {

class UiKitTest : public test::SandboxedTest {
protected:
    UiKitTest() = default;

    UiKit& kit() { return kit_; }
    Application& app() { return kit_.application(); }
    ManualClock& clock() { return clock_; }
    ManualMainQueue& queue() { return queue_; }
    UiJournal& journal() { return journal_; }
    UiAnswers& answers() { return answers_; }
    HeadlessUiBackend& backend() { return backend_; }
    UserDefaults& defaults() { return defaults_; }
    std::vector<std::string> journalLines() const { return journal_.lines(); }

    // The application's defaults as a program finds them: through XDG_CONFIG_HOME, here in the sandbox.
    UserDefaults defaultsInSandbox()
    {
        environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string());
        auto found = UserDefaults::forDomain("corvanesuite.mac");
        EXPECT_TRUE(found.has_value());
        return found ? std::move(*found) : UserDefaults(sandbox().path("unused.json"));
    }

private:
    test::ScopedEnvironment environment_;
    ManualClock clock_;
    ManualMainQueue queue_{clock_};
    UiJournal journal_{std::nullopt, UiJournal::Memory::Keep};
    UiAnswers answers_;
    UserDefaults defaults_{defaultsInSandbox()};
    HeadlessUiBackend backend_;
    UiKit kit_{{backend_, queue_, journal_, answers_, clock_, defaults_}};
};

// Handles the actions it is given and counts each call, with the sender kept.
class RecordingTarget final : public ActionTarget {
public:
    explicit RecordingTarget(std::vector<std::string> actions)
        : actions_(std::move(actions))
    {
    }

    bool respondsTo(std::string_view action) const override
    {
        return std::find(actions_.begin(), actions_.end(), action) != actions_.end();
    }
    void perform(std::string_view action, const ActionSender& sender) override
    {
        performed.emplace_back(action);
        lastSender = sender;
    }

    std::vector<std::string> performed;
    ActionSender lastSender;

private:
    std::vector<std::string> actions_;
};

} // namespace cvii::platform::test_ui
