// Open With: the list's order, and the sheet against desktop entries of the test's own (each such test in a process
// of its own, as GIO reads the XDG folders once per process) with players that note the files they are started
// with.
#include "main/shell/OpenWith.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/system/UserDefaults.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowStyle.h"
#include "platform/ui/Workspace.h"
#include "tests/support/DesktopWorld.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::shell {
namespace {

using platform::DesktopApplication;

std::vector<std::string> titles(const std::vector<OpenWithChoice>& choices)
{
    std::vector<std::string> shown;
    for (const auto& choice : choices) {
        shown.push_back(choice.title());
    }
    return shown;
}

// The applications are registered out of order, so the expected list shows the sorting: case does
// not count ("alpha viewer" comes before "Player 9"), and digits compare as numbers (9 before 10).
// The last two names differ in case alone; the one of a.desktop comes first although it was
// registered after that of b.desktop.
TEST(OpenWithOrderTest, TheDefaultFirstThenByNameAsAPersonReadsThem)
{
    platform::FileApplications found;
    found.applications = {
        {"zeta.desktop", "Zeta Player"},
        {"house.desktop", "House Player"},
        {"alpha.desktop", "alpha viewer"},
        {"p10.desktop", "Player 10"},
        {"p9.desktop", "Player 9"},
        {"b.desktop", "Twin"},
        {"a.desktop", "twin"},
    };
    found.defaultApplication = DesktopApplication{"house.desktop", "House Player"};
    EXPECT_EQ(
        titles(openWithChoices(found)),
        (std::vector<std::string>{
            "House Player (Default)", "alpha viewer", "Player 9", "Player 10", "twin", "Twin", "Zeta Player"}));

    // Without a default, nothing is moved to the front and no title gets the "(Default)" suffix.
    found.defaultApplication.reset();
    EXPECT_EQ(openWithChoices(found).front().title(), "alpha viewer");
    // A default that is not among the registered applications marks none of them.
    found.defaultApplication = DesktopApplication{"elsewhere.desktop", "Elsewhere"};
    for (const auto& choice : openWithChoices(found)) {
        EXPECT_FALSE(choice.isDefault) << choice.title();
    }
    EXPECT_TRUE(openWithChoices(platform::FileApplications{}).empty());
}

class OpenWithTest : public test::SandboxedTest {
protected:
    // The desktop is set up in the first process only: the new one keeps the folders the first one set.
    test::DesktopWorld& world()
    {
        if (!world_) {
            world_.emplace(sandbox(), environment_);
            world_->addGlob("video/x-matroska", "*.mkv");
            world_->addGlob("video/x-ogm", "*.ogm");
        }
        return *world_;
    }
    // A player that notes "<name> <file>" for each file it is started with.
    std::string player(std::string_view name)
    {
        // The script appends, so a second start would show as a second line. "$1" is quoted to
        // keep a path with spaces in one piece, and the script's own path is quoted for the same
        // reason in the command line returned below, where "%f" is the desktop entry's code for a
        // single file.
        const auto script = sandbox().writeScript(
            "bin/" + std::string(name),
            "printf '" + std::string(name) + " %s\\n' \"$1\" >> \"" + sandbox().path("launched").string() + "\"\n");
        return "\"" + script.string() + "\" %f";
    }
    // The house player is registered last and is neither first nor last by name, so its place at
    // the top of the sheet can come from the default setting alone.
    void movieWorld()
    {
        world().addApplication("zeta.desktop", "Zeta Player", {"video/x-matroska"}, player("zeta"));
        world().addApplication("alpha.desktop", "alpha viewer", {"video/x-matroska"}, player("alpha"));
        world().addApplication("house.desktop", "House Player", {"video/x-matroska"}, player("house"));
        world().setDefault("video/x-matroska", "house.desktop");
    }

    // In the first process: sets up the movie world, runs the test again in a new process and answers nullopt. In
    // that new process: the sandbox's root, where the test goes on.
    std::optional<std::filesystem::path> inMovieWorld()
    {
        // Without a root this is the first process. A failure in the new process is reported here
        // too, through the expectation on passesInFreshProcess.
        auto root = test::freshProcessRoot();
        if (!root) {
            movieWorld();
            EXPECT_TRUE(test::passesInFreshProcess(sandbox().root()));
        }
        return root;
    }

    // The kit of the new process (it sets no environment of its own).
    struct Kit {
        // With manual answering a sheet stays up until answer() is called, which gives a test time
        // to read the sheet, change its selection or remove a program.
        explicit Kit(const std::filesystem::path& defaultsFile)
            : defaults(defaultsFile)
        {
            backend.setSheetAnswering(platform::HeadlessUiBackend::SheetAnswering::Manual);
        }
        // The members below are built in this order and destroyed in reverse, and later ones use
        // earlier ones: the queue takes the clock, the kit takes the six before it, and the window
        // and OpenWith take the kit. Moving one above what it uses would hand it an object that
        // does not exist yet.
        platform::ManualClock clock;
        platform::ManualMainQueue queue{clock};
        platform::UiJournal journal{std::nullopt, platform::UiJournal::Memory::Keep};
        platform::UiAnswers answers;
        platform::UserDefaults defaults;
        platform::HeadlessUiBackend backend;
        platform::UiKit kit{{backend, queue, journal, answers, clock, defaults}};
        platform::Window movies{
            kit, platform::Rect(0, 0, 1180, 840), platform::WindowStyleMask{platform::WindowStyle::Titled}};
        OpenWith openWith{kit};

        // Needs at least one alert to have been shown, as back() on an empty list is undefined.
        const platform::Alert& lastAlert() const { return *backend.alertsShown().back(); }
        std::vector<std::string> opens() const
        {
            std::vector<std::string> lines;
            for (const auto& line : journal.lines()) {
                // A search in the raw text: it relies on the journal writing its JSON without
                // spaces around the colon.
                if (line.find(R"("event":"workspace-open")") != std::string::npos) {
                    lines.push_back(line);
                }
            }
            return lines;
        }
        void answer()
        {
            // Answering comes before the queue is run, so that what the answer sets off is done
            // when this returns.
            backend.answerWaitingSheets();
            queue.runUntilIdle();
        }
    };
    std::string launched(const std::filesystem::path& root)
    {
        const auto log = root / "launched";
        // The file does not exist before a player has noted something, so "" means that none has
        // started so far.
        return std::filesystem::exists(log) ? test::Sandbox::readFile(log) : "";
    }

    test::ScopedEnvironment environment_;
    std::optional<test::DesktopWorld> world_;
};

TEST_F(OpenWithTest, OpenStartsTheDefaultApplicationListedFirst)
{
    const auto root = inMovieWorld();
    // The first process stops here; the checks below run in the new one.
    if (!root) {
        return;
    }
    Kit kit(sandbox().path("defaults.json"));
    // The test writes no movie file: the type follows from the name through the "*.mkv" pattern,
    // and the player just notes its argument. The space in the name shows that the path arrives as
    // one argument.
    const auto movie = *root / "Films/My Film.mkv";
    kit.openWith.choose(movie, kit.movies);
    ASSERT_EQ(kit.backend.alertsShown().size(), 1U);
    const auto& sheet = kit.lastAlert();
    EXPECT_EQ(sheet.messageText(), "Open With");
    EXPECT_EQ(sheet.informativeText(), "My Film.mkv");
    EXPECT_EQ(sheet.buttonTitles(), (std::vector<std::string>{"Open", "Cancel"}));
    const auto popUp = std::dynamic_pointer_cast<platform::PopUpButton>(sheet.accessoryView());
    ASSERT_NE(popUp, nullptr);
    EXPECT_FALSE(popUp->pullsDown());
    EXPECT_EQ(popUp->frame(), platform::Rect(0, 0, 280, 26));
    std::vector<std::string> items;
    for (const auto* item : popUp->menu().items()) {
        items.push_back(item->title());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"House Player (Default)", "alpha viewer", "Zeta Player"}));
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0U);

    kit.answer(); // "Open", the first button
    EXPECT_EQ(
        kit.opens(),
        std::vector<std::string>{
            R"({"event":"workspace-open","url":)" + Json(platform::fileURL(movie)).dump() +
            R"(,"app":"house.desktop"})"});
    // The player is a process of its own and may write its line after the queue is idle, so the
    // file is polled.
    EXPECT_TRUE(test::waitFor([&] { return launched(*root) == "house " + movie.string() + "\n"; })) << launched(*root);
    EXPECT_EQ(kit.backend.alertsShown().size(), 1U);
}

TEST_F(OpenWithTest, TheSelectedApplicationIsStartedAndCancelStartsNothing)
{
    const auto root = inMovieWorld();
    if (!root) {
        return;
    }
    Kit kit(sandbox().path("defaults.json"));
    const auto movie = *root / "Film.mkv";

    // The scripted answer is used up by the first sheet. The second one has none waiting and gets
    // its first button, "Open".
    kit.answers.script("alert", "Cancel");
    kit.openWith.choose(movie, kit.movies);
    kit.answer();
    EXPECT_TRUE(kit.opens().empty());

    kit.openWith.choose(movie, kit.movies);
    // The list is "House Player (Default)", "alpha viewer", "Zeta Player", so index 2 is
    // zeta.desktop. The selection is made while the sheet is still up, before "Open" reads it.
    std::dynamic_pointer_cast<platform::PopUpButton>(kit.lastAlert().accessoryView())->selectItem(2);
    kit.answer();
    ASSERT_EQ(kit.opens().size(), 1U);
    EXPECT_NE(kit.opens()[0].find(R"("app":"zeta.desktop")"), std::string::npos);
    EXPECT_TRUE(test::waitFor([&] { return launched(*root) == "zeta " + movie.string() + "\n"; })) << launched(*root);
    EXPECT_EQ(kit.backend.alertsShown().size(), 2U);
}

TEST_F(OpenWithTest, ATypeNoApplicationClaimsOnlySaysSo)
{
    const auto root = inMovieWorld();
    if (!root) {
        return;
    }
    Kit kit(sandbox().path("defaults.json"));
    // The world knows "*.ogm" as a type of its own, but none of its three applications lists that
    // type. The sheet therefore has no pop-up button and a lone "OK", and answering it opens
    // nothing.
    kit.openWith.choose(*root / "Film.ogm", kit.movies);
    const auto& sheet = kit.lastAlert();
    EXPECT_EQ(sheet.messageText(), "Open With");
    EXPECT_EQ(sheet.informativeText(), "macOS has no installed apps registered for this movie file type.");
    EXPECT_EQ(sheet.buttonTitles(), std::vector<std::string>{"OK"});
    EXPECT_EQ(sheet.accessoryView(), nullptr);
    kit.answer();
    EXPECT_TRUE(kit.opens().empty());
    EXPECT_EQ(kit.backend.alertsShown().size(), 1U);
}

TEST_F(OpenWithTest, AnApplicationThatCannotBeStartedBringsTheFailureAlert)
{
    const auto root = inMovieWorld();
    if (!root) {
        return;
    }
    Kit kit(sandbox().path("defaults.json"));
    kit.openWith.choose(*root / "Film.mkv", kit.movies);
    // The program goes while its desktop entry stays, so the sheet's choice is still valid and the
    // failure comes at the start.
    std::filesystem::remove(*root / "bin/house"); // uninstalled while the sheet was up
    kit.answer();
    ASSERT_EQ(kit.backend.alertsShown().size(), 2U);
    const auto& failure = kit.lastAlert();
    EXPECT_EQ(failure.messageText(), "Could not open movie");
    EXPECT_EQ(failure.informativeText(), "The selected app could not open this file.");
    EXPECT_EQ(failure.buttonTitles(), std::vector<std::string>{"OK"});
    // The failure is a sheet too and has not been answered yet, so it is still attached to the
    // window. The addresses are compared, which makes it the very same alert.
    EXPECT_EQ(kit.movies.attachedAlert(), &failure);
}

} // namespace
} // namespace cvii::shell
