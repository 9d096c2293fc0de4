/*
 * Checks how alerts behave when run modally through the shell kit: a scripted answer picks the
 * button, the call returns that button's title, and the kit's journal gets one line per alert. The
 * scripted answer is used up by the first alert and the journal is compared as a whole at the end,
 * so the order of the calls matters.
 */
#include "main/entry/ModalAlerts.h"

#include <gtest/gtest.h>

#include "tests/main/shell/ShellKitFixture.h"

namespace cvii::entry {
namespace {

class ModalAlertsTest : public test::ShellKitTest {};

TEST_F(ModalAlertsTest, ShowsTheAlertModallyAndPressesTheButtonTheAnswersName)
{
    answers().script("alert", "OK");
    const ModalAlert updating{
        "Corvane II is updating", "Let the update window finish, then open CVII. Capture has not started.", "OK"};
    EXPECT_EQ(runModalAlert(kit(), updating), "OK");
    // Nothing scripted is left: the next alert presses its first (only) button.
    EXPECT_EQ(runModalAlert(kit(), {"Corvane II couldn’t finish setup", "Quit and reopen.", "Quit"}), "Quit");
    // An answer naming a button the alert does not have presses the first one.
    answers().script("alert", "Retry");
    // The call returns the button that was pressed, "Quit", and not the scripted "Retry"; the
    // journal's answer below has to agree.
    EXPECT_EQ(runModalAlert(kit(), {"The update record needs attention", "Repair it.", "Quit"}), "Quit");

    EXPECT_EQ(
        journalLines(),
        (std::vector<std::string>{
            R"({"event":"alert","message":"Corvane II is updating","informative":"Let the update window finish, then open CVII. Capture has not started.","buttons":["OK"],"presentation":"modal","answer":"OK"})",
            R"({"event":"alert","message":"Corvane II couldn’t finish setup","informative":"Quit and reopen.","buttons":["Quit"],"presentation":"modal","answer":"Quit"})",
            R"({"event":"alert","message":"The update record needs attention","informative":"Repair it.","buttons":["Quit"],"presentation":"modal","answer":"Quit"})",
        }));
    EXPECT_TRUE(app().windows().empty());
}

} // namespace
} // namespace cvii::entry
