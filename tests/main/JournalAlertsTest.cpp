/*
 * Shows two alerts against a one-entry answer script and a journal kept in memory, then checks the
 * button each call returns and the exact lines recorded.
 */
#include "main/JournalAlerts.h"

#include <gtest/gtest.h>

namespace cvii::shell {
namespace {

TEST(JournalAlerts, RecordsTheAlertWithTheButtonTheAnswersPress)
{
    platform::UiJournal journal(std::nullopt, platform::UiJournal::Memory::Keep);
    // One entry is enough for the first alert only, which is what makes the second fall back to
    // its own button.
    auto answers = platform::UiAnswers::fromText(R"([{"alert":"OK"}])");
    ASSERT_TRUE(answers);
    JournalAlerts alerts(journal, *answers);

    const ModalAlert updating{
        "Corvane II is updating", "Let the update window finish, then open CVII. Capture has not started.", "OK"};
    EXPECT_EQ(alerts.show(updating), "OK");
    // Nothing scripted is left: the next alert presses its first (only) button.
    EXPECT_EQ(alerts.show({"Corvane II couldn’t finish setup", "Quit and reopen.", "Quit"}), "Quit");

    // Whole lines are compared, so key order and the unescaped curly apostrophe count as well.
    EXPECT_EQ(
        journal.lines(),
        (std::vector<std::string>{
            R"({"event":"alert","message":"Corvane II is updating","informative":"Let the update window finish, then open CVII. Capture has not started.","buttons":["OK"],"answer":"OK"})",
            R"({"event":"alert","message":"Corvane II couldn’t finish setup","informative":"Quit and reopen.","buttons":["Quit"],"answer":"Quit"})",
        }));
}

} // namespace
} // namespace cvii::shell
