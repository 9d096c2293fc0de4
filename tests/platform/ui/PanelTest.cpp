/*
 * Runs open and save panels on scripted answers instead of a person's choice. A test queues an
 * answer under "panel", sets the panel up, runs it modally or as a sheet, and then checks the
 * response, the chosen paths and, in some tests, the journal line. With no answer queued, or one
 * the panel cannot accept, the result is a cancel with no paths.
 */
#include <filesystem>
#include <optional>

#include "common/Json.h"
#include "platform/ui/UiOpenPanel.h"
#include "platform/ui/UiSavePanel.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

namespace fs = std::filesystem;

class PanelTest : public UiKitTest {};

TEST_F(PanelTest, AnOpenPanelTakesAnAnswerThatFitsAndCancelsOtherwise)
{
    struct Case {
        const char* name;
        bool multiple;
        // No value means that nothing is scripted, which differs from a scripted JSON null; both
        // end in a cancel.
        std::optional<Json> scripted;
        ModalResponse expected;
        std::vector<fs::path> urls;
    };
    // An answer must be an absolute path, or an array of them where several are allowed:
    // "/media/Movies" gives 1, while the relative "Movies" gives 0.
    const Case cases[] = {
        {"nothing scripted", false, std::nullopt, 0, {}},
        {"one folder", false, Json("/media/Movies"), 1, {"/media/Movies"}},
        {"null cancels", false, Json(nullptr), 0, {}},
        {"two where several are allowed", true, Json::array({"/a", "/b"}), 1, {"/a", "/b"}},
        {"two where one is allowed", false, Json::array({"/a", "/b"}), 0, {}},
        {"a relative path", false, Json("Movies"), 0, {}},
        {"not a path", false, Json(42), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scripted) {
            answers().script("panel", *c.scripted);
        }
        auto panel = OpenPanel::make(kit());
        panel->setCanChooseFiles(false);
        panel->setCanChooseDirectories(true);
        panel->setAllowsMultipleSelection(c.multiple);

        EXPECT_EQ(panel->runModal(), c.expected);
        EXPECT_EQ(panel->urls(), c.urls);
        // A refused answer is used up as well, so it cannot reach the panel of the next row.
        EXPECT_TRUE(answers().remaining().empty());
    }
}

TEST_F(PanelTest, AFolderChooserSheetAnswersThroughTheQueue)
{
    Window window(kit(), Rect(0, 0, 1180, 900), {WindowStyle::Titled, WindowStyle::Closable});
    window.setTitle("Corvane II");
    answers().script("panel", "/media/Movies");
    auto panel = OpenPanel::make(kit());
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setCanCreateDirectories(true);
    panel->setMessage("Choose a folder for this destination. Existing files will stay where they are.");
    panel->setPrompt("Use This Folder");
    panel->setDirectory(fs::path("/media"));
    // Stays empty until the handler runs, so "not answered yet" can be told from a cancel. The
    // handler captures it by reference, so it must live until the queue has run.
    std::optional<ModalResponse> result;

    panel->beginSheetModal(window, [&](ModalResponse code) { result = code; });
    // The sheet is attached at once, but its answer comes through the queue and not from inside
    // beginSheetModal.
    EXPECT_EQ(window.attachedPanel(), panel.get());
    EXPECT_FALSE(result);
    queue().runUntilIdle();

    EXPECT_EQ(result, std::optional<ModalResponse>(kModalResponseOK));
    EXPECT_EQ(panel->url(), std::optional<fs::path>("/media/Movies"));
    EXPECT_FALSE(window.hasAttachedSheet());
    // The raw string pieces are joined into one literal with nothing between them, so each must
    // carry its own commas.
    EXPECT_EQ(
        journalLines().back(),
        R"({"event":"panel","kind":"open","presentation":"sheet","parent":"Corvane II",)"
        R"("message":"Choose a folder for this destination. Existing files will stay where they are.",)"
        R"("prompt":"Use This Folder","result":"ok","paths":["/media/Movies"]})");
}

TEST_F(PanelTest, ASavePanelCancelsByDefault)
{
    auto panel = SavePanel::make(kit());
    panel->setTitle("Export Playback History");
    panel->setPrompt("Save Copy");
    panel->setNameFieldStringValue("CVII Playback History.sqlite3");
    panel->setAllowedContentTypes({"public.database"});

    EXPECT_EQ(panel->runModal(), kModalResponseCancel);
    EXPECT_EQ(panel->url(), std::nullopt);
    EXPECT_EQ(
        journalLines().back(),
        R"({"event":"panel","kind":"save","presentation":"modal","message":"","prompt":"Save Copy",)"
        R"("result":"cancel","paths":[]})");

    // The same panel is run again, now with an answer, and its earlier cancel leaves no trace in
    // the result.
    answers().script("panel", "/home/user/CVII Playback History.sqlite3");
    EXPECT_EQ(panel->runModal(), kModalResponseOK);
    EXPECT_EQ(panel->url(), std::optional<fs::path>("/home/user/CVII Playback History.sqlite3"));
    // Counts showings, not panel objects: one panel was run twice, and the cancelled run counts
    // too.
    EXPECT_EQ(backend().panelsShown().size(), 2U);
}

} // namespace
} // namespace cvii::platform::test_ui
