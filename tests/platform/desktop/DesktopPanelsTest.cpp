// Open and save panels as GTK file choosers: what a person sees in them, a scripted choice put into the real
// chooser and confirmed by its own response, and the ways a panel is cancelled.
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "platform/ui/UiOpenPanel.h"
#include "platform/ui/UiSavePanel.h"
#include "tests/platform/desktop/DialogsFixture.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the GTK 4.8 dialogs, as in the backend

namespace cvii::platform::test_desktop {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Takes over the caller's reference and releases it, which fits the GTK 4 chooser getters that
// return a new one. A null file and a file without a local path both give an empty string.
std::string pathOf(GFile* file)
{
    if (file == nullptr) {
        return "";
    }
    char* path = g_file_get_path(file);
    // Copied before `g_free` releases the characters.
    std::string text = path != nullptr ? path : "";
    g_free(path);
    g_object_unref(file);
    return text;
}

// What a person sees of a file chooser when it appears, and how it was answered.
struct SeenChooser {
    std::string title;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool multiple = false;
    std::string confirm; // the confirming button's label
    // Stays empty until the chooser's first painted frame, unlike the fields that `look` fills at
    // once.
    std::string folder;
    std::string name; // a save panel's name field
    bool showsMessage = false;
    // Kept as a list, so a test can tell a single response from a chooser that answered twice.
    std::vector<int> responses;
    std::string fileAtResponse; // a save panel's chosen file when it answered
    // Not owned; it lets `onPainted`, which is given only the clock and this object, reach the
    // chooser.
    GtkWidget* chooser_ = nullptr;

    // Reads the folder at the first painted frame and then disconnects itself. The frame clock
    // goes on signalling, and later frames would overwrite the folder first shown with one that a
    // scripted answer has moved to.
    static void onPainted(GdkFrameClock* clock, gpointer self)
    {
        auto* seen = static_cast<SeenChooser*>(self);
        seen->folder = pathOf(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(seen->chooser_)));
        g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(onPainted), self);
    }
    // Notes each response and, for a save panel, reads the chosen file inside the signal, while
    // the chooser still exists.
    static void onResponse(GtkDialog* dialog, int response, gpointer self)
    {
        auto* seen = static_cast<SeenChooser*>(self);
        seen->responses.push_back(response);
        if (gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SAVE) {
            seen->fileAtResponse = pathOf(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        }
    }
    // Called when the chooser is mapped. It copies what is visible at once and connects the two
    // handlers for what comes later. They get `this` as their data, so the object must outlive the
    // dialog; the tests declare it ahead of `runPanel`.
    void look(GtkWidget* dialog, const std::string& message)
    {
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        const char* shownTitle = gtk_window_get_title(GTK_WINDOW(dialog));
        title = shownTitle != nullptr ? shownTitle : "";
        action = gtk_file_chooser_get_action(chooser);
        multiple = gtk_file_chooser_get_select_multiple(chooser) != FALSE;
        // The confirming button is found through its response and not its label, because the label
        // is what the tests check.
        GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        confirm = accept != nullptr ? gtk_button_get_label(GTK_BUTTON(accept)) : "";
        // The folder shows once the chooser has settled in, by its first painted frame.
        chooser_ = dialog;
        // A widget has a frame clock only once it is realized, which a mapped dialog is.
        g_signal_connect(gtk_widget_get_frame_clock(dialog), "after-paint", G_CALLBACK(onPainted), this);
        // GTK keeps a typed name only for choosers that save, so the other kinds leave `name`
        // empty.
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            char* current = gtk_file_chooser_get_current_name(chooser);
            name = current != nullptr ? current : "";
            g_free(current);
        }
        // An empty message counts as not shown, so a panel without one cannot match by accident.
        showsMessage = !message.empty() && showsText(dialog, message);
        g_signal_connect(dialog, "response", G_CALLBACK(onResponse), this);
    }
};

TEST_F(DesktopDialogsTest, OpenPanelShowsItsSettingsAndAScriptedListOfPathsIsChosen)
{
    const fs::path folder = sandbox().makeFolder("movies");
    const auto a = sandbox().writeFile("movies/a.mkv", "a");
    const auto b = sandbox().writeFile("movies/b.mkv", "b");
    // A list of paths is scripted as a JSON array; a single path, as in the save tests, is a plain
    // string.
    answers.script("panel", Json::array({a.string(), b.string()}));
    const auto panel = OpenPanel::make(kit);
    panel->setTitle("Add Movies");
    panel->setMessage("Choose the movies to add.");
    panel->setPrompt("Add_Movies");
    panel->setDirectory(folder);
    panel->setAllowsMultipleSelection(true);
    SeenChooser seen;
    // The watch has to be in place before `runPanel`, which returns only when the chooser has been
    // answered.
    const MapWatch person(
        GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) { seen.look(dialog, panel->message()); });

    EXPECT_EQ(dialogs->runPanel(*panel, nullptr), (Paths{a, b}));
    EXPECT_EQ(seen.title, "Add Movies");
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(seen.multiple);
    // GTK reads one underscore in such a label as the mark of a mnemonic and two as a literal one,
    // so "Add_Movies" has to arrive as "Add__Movies".
    EXPECT_EQ(seen.confirm, "Add__Movies"); // shown as written, not as a mnemonic
    EXPECT_EQ(seen.folder, folder.string());
    EXPECT_TRUE(seen.showsMessage);
    EXPECT_EQ(seen.responses, std::vector<int>{GTK_RESPONSE_ACCEPT});
    // The scripted answer was used up by this one panel.
    EXPECT_TRUE(answers.remaining().empty());
    EXPECT_EQ(shownToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
}

TEST_F(DesktopDialogsTest, SavePanelShowsItsFolderAndNameAndAScriptedPathIsTypedIn)
{
    const fs::path exports = sandbox().makeFolder("exports");
    // A folder other than the panel's own, so the scripted path has to replace both the folder and
    // the suggested name.
    const fs::path elsewhere = sandbox().makeFolder("elsewhere");
    answers.script("panel", (elsewhere / "Copy.cvdb").string());
    const auto panel = SavePanel::make(kit);
    panel->setDirectory(exports);
    panel->setNameFieldStringValue("Library.cvdb");
    SeenChooser seen;
    const MapWatch person(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) { seen.look(dialog, ""); });

    EXPECT_EQ(dialogs->runPanel(*panel, nullptr), (Paths{elsewhere / "Copy.cvdb"}));
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_SAVE);
    // No prompt was set, so the default label appears, and its single underscore is a real
    // mnemonic.
    EXPECT_EQ(seen.confirm, "_Save");
    EXPECT_EQ(seen.folder, exports.string());
    // Read when the chooser appeared, so it is the suggested name and not the scripted
    // "Copy.cvdb".
    EXPECT_EQ(seen.name, "Library.cvdb");
    EXPECT_EQ(seen.responses, std::vector<int>{GTK_RESPONSE_ACCEPT});
    EXPECT_EQ(seen.fileAtResponse, (elsewhere / "Copy.cvdb").string()); // in the chooser when it answered
}

TEST_F(DesktopDialogsTest, ScriptedSaveOverAnExistingFileIsGivenThoughTheChooserAsksAboutReplacing)
{
    const auto existing = sandbox().writeFile("exports/Library.cvdb", "old");
    answers.script("panel", existing.string());
    const auto panel = SavePanel::make(kit);
    int questions = 0;
    // The chooser's question about replacing is a message dialog of its own, so counting the
    // mapped ones counts the questions.
    const MapWatch question(GTK_TYPE_MESSAGE_DIALOG, [&questions](GtkWidget* /*dialog*/) { ++questions; });

    EXPECT_EQ(dialogs->runPanel(*panel, nullptr), (Paths{existing}));
    EXPECT_EQ(questions, 1); // the chooser asked whether to replace the file, and nobody answered
    // Nothing of the chooser stays up: neither it nor its question.
    EXPECT_TRUE(iterateUntil([] { return shownToplevel(GTK_TYPE_WINDOW) == nullptr; }));
    // The panel only picks a path; running it must leave the content of the file alone.
    EXPECT_EQ(test::Sandbox::readFile(existing), "old");
}

TEST_F(DesktopDialogsTest, FolderPanelChoosesFolders)
{
    const fs::path library = sandbox().makeFolder("library");
    answers.script("panel", library.string());
    const auto panel = OpenPanel::make(kit);
    // Files off and directories on together turn the open panel into GTK's folder chooser, as the
    // action below shows.
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    SeenChooser seen;
    const MapWatch person(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) { seen.look(dialog, ""); });

    EXPECT_EQ(dialogs->runPanel(*panel, nullptr), (Paths{library}));
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_FALSE(seen.multiple);
}

TEST_F(DesktopDialogsTest, APanelIsCancelledByAScriptEscapeOrTheWindowManager)
{
    enum class Way {
        Script,
        Escape,
        Close
    };
    struct Case {
        const char* name;
        Way way;
    };
    for (const Case& c :
         {Case{"scripted null", Way::Script}, Case{"Escape", Way::Escape}, Case{"closed", Way::Close}}) {
        SCOPED_TRACE(c.name);
        // The other two ways script nothing, so the chooser stays open until the person acts.
        if (c.way == Way::Script) {
            // A scripted null is a valid answer meaning cancel, which is why no problem may be
            // noted at the end.
            answers.script("panel", nullptr);
        }
        const auto panel = OpenPanel::make(kit);
        const WhenDrawn person(
            [](GtkWindow* window) { return GTK_IS_FILE_CHOOSER_DIALOG(window); },
            [&c](GtkWindow* dialog) {
                // The scripted case falls through both branches, as the script has to answer
                // without a person's help.
                if (c.way == Way::Escape) {
                    pressKey(dialog, "Escape");
                } else if (c.way == Way::Close) {
                    // Sends the window a close request, the same path that a window manager's
                    // close button takes.
                    gtk_window_close(dialog);
                }
            });
        // A cancelled panel gives no value at all, which differs from an empty list of paths.
        EXPECT_EQ(dialogs->runPanel(*panel, nullptr), std::nullopt);
    }
    EXPECT_TRUE(answers.problems().empty());
}

TEST_F(DesktopDialogsTest, ScriptedPanelAnswerThatIsNoPathCancelsAndIsNoted)
{
    answers.script("panel", 5);
    const auto panel = SavePanel::make(kit);
    SeenChooser seen;
    const MapWatch person(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) { seen.look(dialog, ""); });

    EXPECT_EQ(dialogs->runPanel(*panel, nullptr), std::nullopt);
    // The chooser is really cancelled through its own response, not just taken off the screen.
    EXPECT_EQ(seen.responses, std::vector<int>{GTK_RESPONSE_CANCEL});
    // An assertion, because the next line reads the first entry.
    ASSERT_EQ(answers.problems().size(), 1U);
    EXPECT_NE(answers.problems()[0].find("panel answer 5"), std::string::npos) << answers.problems()[0];
    // The unusable answer is consumed too, so it cannot be given to a later panel.
    EXPECT_TRUE(answers.remaining().empty());
}

TEST_F(DesktopDialogsTest, APersonsChoiceIsWhatTheChooserHolds)
{
    const fs::path folder = sandbox().makeFolder("movies");
    const auto movie = sandbox().writeFile("movies/alien.mkv", "a");
    const auto panel = OpenPanel::make(kit);
    panel->setDirectory(folder);
    const WhenDrawn person(
        [](GtkWindow* window) { return GTK_IS_FILE_CHOOSER_DIALOG(window); },
        [&movie](GtkWindow* dialog) {
            GFile* file = g_file_new_for_path(movie.c_str());
            // Stands for the person's selection. Nothing is scripted here, so the result can only
            // come from what the chooser holds.
            gtk_file_chooser_set_file(GTK_FILE_CHOOSER(dialog), file, nullptr);
            g_object_unref(file);
            // The selection lands once the folder has loaded; then the person clicks Open.
            ASSERT_TRUE(iterateUntil([dialog, &movie] {
                // The getter returns a new reference on each poll, and `pathOf` releases it.
                return pathOf(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) == movie.string();
            }));
            // The default label of an open panel, searched with its mnemonic underscore.
            click(findButton(GTK_WIDGET(dialog), "_Open"));
        });

    EXPECT_EQ(dialogs->runPanel(*panel, nullptr), (Paths{movie}));
    // Shows that the person's part ran, so the result did not come about without it.
    EXPECT_TRUE(person.acted());
}

// The tree of the chooser's file list and where its first row is, in the window's X coordinates.
GtkTreeView* fileList(GtkWidget* root)
{
    // Tree views that are not on the screen are passed over; the first mapped one, depth first, is
    // taken as the file list.
    if (GTK_IS_TREE_VIEW(root) && gtk_widget_get_mapped(root)) {
        return GTK_TREE_VIEW(root);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkTreeView* found = fileList(child); found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

// Gives x and y as words for xdotool, relative to the X window. The list must be on the screen and
// have a row, so callers wait for the folder's listing first.
std::vector<std::string> firstRowInWindow(GtkTreeView* list)
{
    GtkTreePath* first = gtk_tree_path_new_first();
    GdkRectangle cell{};
    // The cell area is in the coordinates of the list's scrolled inner area, not of the widget,
    // hence the conversion below.
    gtk_tree_view_get_cell_area(list, first, gtk_tree_view_get_column(list, 0), &cell);
    gtk_tree_path_free(first);
    int x = 0;
    int y = 0;
    // Aims 20 pixels into the cell and at half its height: a cell at y = 0 with height 24 gives y
    // = 12.
    gtk_tree_view_convert_bin_window_to_widget_coords(list, cell.x + 20, cell.y + (cell.height / 2), &x, &y);
    auto* window = GTK_WIDGET(gtk_widget_get_root(GTK_WIDGET(list)));
    const graphene_point_t inList = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t inWindow;
    EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(list), window, &inList, &inWindow));
    double surfaceX = 0;
    double surfaceY = 0;
    // The X window covers the whole surface, which can be larger than the window widget, for
    // instance by a shadow. Without this offset the click would land too far up and left.
    gtk_native_get_surface_transform(GTK_NATIVE(window), &surfaceX, &surfaceY);
    return {
        std::to_string(static_cast<int>(inWindow.x + surfaceX)),
        std::to_string(static_cast<int>(inWindow.y + surfaceY))};
}

TEST_F(DesktopDialogsTest, AnApplicationBundleIsChosenWholeAsAPersonOpensIt)
{
    enum class Way {
        DoubleClick,
        SelectThenOpen,
        TypedPath
    };
    struct Case {
        const char* name;
        Way way;
    };
    const fs::path downloads = sandbox().makeFolder("Downloads");
    const fs::path bundle = downloads / "Developer Installer.app";
    // Makes the bundle a real directory with content, so a chooser that treats it as a plain
    // folder would go into it instead of choosing it.
    sandbox().writeFile("Downloads/Developer Installer.app/Contents/Info.plist", "<plist/>");
    sandbox().writeFile("Downloads/notes.txt", "not an application");
    for (const Case& c :
         {Case{"double click", Way::DoubleClick},
          Case{"selected, then Open", Way::SelectThenOpen},
          Case{"path typed", Way::TypedPath}}) {
        SCOPED_TRACE(c.name);
        const auto panel = OpenPanel::make(kit);
        panel->setAllowedContentTypes({"com.apple.application-bundle"});
        panel->setPrompt("Open Updater");
        panel->setDirectory(downloads);
        // Only its size is used: it is set to the number of rows, and the strings stay empty.
        std::vector<std::string> listed;
        const WhenDrawn person(
            [](GtkWindow* window) { return GTK_IS_FILE_CHOOSER_DIALOG(window); },
            [&](GtkWindow* dialog) {
                GtkTreeView* list = nullptr;
                // The folder's listing comes on the chooser's own time.
                ASSERT_TRUE(iterateUntil([&] {
                    list = fileList(GTK_WIDGET(dialog));
                    GtkTreeModel* model = list != nullptr ? gtk_tree_view_get_model(list) : nullptr;
                    // A null parent asks for the top-level rows. The list exists before its folder
                    // has loaded, so having a model is not enough.
                    return model != nullptr && gtk_tree_model_iter_n_children(model, nullptr) > 0;
                }));
                GtkTreeModel* model = gtk_tree_view_get_model(list);
                listed.resize(static_cast<std::size_t>(gtk_tree_model_iter_n_children(model, nullptr)));
                const std::string id = x11WindowId(dialog);
                const std::vector<std::string> row = firstRowInWindow(list);
                // Carries out one way of choosing and gives false at the first step that fails,
                // which the assertion below then reports.
                const auto act = [&] {
                    if (c.way == Way::TypedPath) {
                        // Ctrl+L opens the chooser's field for typing a path; Return then confirms
                        // what was typed.
                        return xdotool({"windowfocus", "--sync", id, "key", "ctrl+l"}) &&
                            xdotool({"type", "--delay", "20", bundle.string()}) && xdotool({"key", "Return"});
                    }
                    // With `--window` the position is relative to the dialog's X window, which is
                    // what `firstRowInWindow` returns.
                    if (!xdotool({"mousemove", "--sync", "--window", id, row[0], row[1]})) {
                        return false;
                    }
                    if (c.way == Way::DoubleClick) {
                        // The two clicks are 80 ms apart, close enough for GTK to take them as a
                        // double click.
                        return xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
                    }
                    // The Open button acts on the selection, so it is clicked only once the list
                    // reports exactly one selected row.
                    return xdotool({"click", "1"}) && iterateUntil([dialog] {
                               GtkTreeView* shown = fileList(GTK_WIDGET(dialog));
                               return gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(shown)) == 1;
                           }) &&
                        click(findButton(GTK_WIDGET(dialog), "Open Updater"));
                };
                ASSERT_TRUE(act());
                // A chooser that does not answer is cancelled, so that the run ends with the fault shown.
                if (!iterateUntil([dialog] { return !gtk_widget_get_mapped(GTK_WIDGET(dialog)); })) {
                    ADD_FAILURE() << "the chooser did not answer";
                    pressKey(dialog, "Escape");
                }
            });

        // The result is the bundle's own path in all three ways, not the folder around it or a
        // file inside it.
        EXPECT_EQ(dialogs->runPanel(*panel, nullptr), (Paths{bundle}));
        EXPECT_TRUE(person.acted());
        EXPECT_EQ(listed.size(), 1U); // the bundle; the text file is not offered
    }
}

} // namespace
} // namespace cvii::platform::test_desktop
