/*
 * Checks the journal of UI events, in which each event becomes one line of JSON. formatLine builds
 * the text, and record sends it to a file, to memory, to both or to neither. The file is given to
 * the constructor or named by an environment variable, while keeping lines in memory is a separate
 * choice. A failed write is counted and does not stop the program.
 */
#include "platform/ui/UiJournal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Json.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform {
namespace {

class UiJournalTest : public test::SandboxedTest {};

TEST(UiJournal, FormatsOneCompactLinePerEvent)
{
    struct Case {
        const char* name;
        std::string_view kind;
        // Ordered, because the expected text fixes the order in which the fields are written.
        OrderedJson fields;
        std::string expected;
    };
    // The kind is written first and a field called "event" cannot replace it. The byte 0xff never
    // occurs in valid UTF-8, so it becomes EF BF BD, the three bytes of U+FFFD. A raw line break
    // would split one event over two lines, so it is written as a backslash and an n.
    const Case cases[] = {
        {"no fields", ui_event::kMenu, OrderedJson::object(), "{\"event\":\"menu\"}\n"},
        {"fields keep their order",
         ui_event::kAlert,
         OrderedJson{{"message", "Corvane II couldn’t finish setup"}, {"buttons", {"Quit"}}, {"answer", "Quit"}},
         "{\"event\":\"alert\",\"message\":\"Corvane II couldn’t finish setup\",\"buttons\":[\"Quit\"],"
         "\"answer\":\"Quit\"}\n"},
        {"a field named event is left out",
         ui_event::kWindow,
         OrderedJson{{"event", "x"}, {"title", "T"}},
         "{\"event\":\"window\",\"title\":\"T\"}\n"},
        {"fields that are not an object", ui_event::kSheet, OrderedJson::array({1}), "{\"event\":\"sheet\"}\n"},
        {"invalid UTF-8 becomes U+FFFD",
         ui_event::kPanel,
         OrderedJson{{"path", "/a\xff"}},
         "{\"event\":\"panel\",\"path\":\"/a\xef\xbf\xbd\"}\n"},
        {"line breaks are escaped",
         ui_event::kScript,
         OrderedJson{{"source", "a\nb"}},
         "{\"event\":\"script\",\"source\":\"a\\nb\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UiJournal::formatLine(c.kind, c.fields), c.expected);
    }
}

TEST(UiJournal, EventKinds)
{
    // These texts end up in the journal itself, so changing a constant changes what readers of the
    // file have to look for.
    EXPECT_EQ(ui_event::kWindow, "window");
    EXPECT_EQ(ui_event::kAlert, "alert");
    EXPECT_EQ(ui_event::kSheet, "sheet");
    EXPECT_EQ(ui_event::kPanel, "panel");
    EXPECT_EQ(ui_event::kMenu, "menu");
    EXPECT_EQ(ui_event::kScript, "script");
    EXPECT_EQ(ui_event::kWorkspaceOpen, "workspace-open");
    EXPECT_EQ(ui_event::kChildStarted, "child-started");
}

TEST_F(UiJournalTest, AppendsExactLinesToTheFileAndKeepsThemInMemory)
{
    const auto file = sandbox().path("journal.jsonl");
    // A line is already there, so the test can tell appending from starting the file anew.
    sandbox().writeFile("journal.jsonl", "{\"event\":\"earlier\"}\n", 0644);
    UiJournal journal(file, UiJournal::Memory::Keep);
    EXPECT_TRUE(journal.isRecording());
    journal.record(ui_event::kWindow, OrderedJson{{"title", "Corvane II"}, {"width", 1280}});
    journal.record(ui_event::kWorkspaceOpen, OrderedJson{{"url", "http://127.0.0.1:8778/help"}});

    EXPECT_EQ(
        test::Sandbox::readFile(file),
        "{\"event\":\"earlier\"}\n"
        "{\"event\":\"window\",\"title\":\"Corvane II\",\"width\":1280}\n"
        "{\"event\":\"workspace-open\",\"url\":\"http://127.0.0.1:8778/help\"}\n");
    // Lines in memory have no line break at the end, and the earlier line is absent: memory holds
    // what this journal recorded, not what the file contained.
    EXPECT_EQ(
        journal.lines(),
        (std::vector<std::string>{
            "{\"event\":\"window\",\"title\":\"Corvane II\",\"width\":1280}",
            "{\"event\":\"workspace-open\",\"url\":\"http://127.0.0.1:8778/help\"}",
        }));
    // Stops the test if the count is wrong, since the next line reads element 0.
    ASSERT_EQ(journal.events().size(), 2U);
    EXPECT_EQ(journal.events()[0]["title"], "Corvane II");
    EXPECT_EQ(journal.failedWrites(), 0U);
}

TEST_F(UiJournalTest, NewFileIsPrivate)
{
    const auto file = sandbox().path("journal.jsonl");
    UiJournal journal(file, UiJournal::Memory::Off);
    // The file does not exist yet, so the mode checked below is the one the journal creates it
    // with.
    journal.record(ui_event::kMenu);
    struct stat info = {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // st_mode also holds the file type, and the mask leaves just the permission bits. 0600 lets
    // the owner read and write and gives others nothing.
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
    EXPECT_TRUE(journal.lines().empty()); // nothing kept in memory without Memory::Keep
}

TEST_F(UiJournalTest, EnvironmentVariableChoosesTheFile)
{
    test::ScopedEnvironment environment;
    const auto file = sandbox().path("from-env.jsonl");
    // Set before fromEnvironment is called, because the path is taken from the variable there.
    environment.set("CORVANE_UI_JOURNAL", file.string());
    UiJournal journal = UiJournal::fromEnvironment();
    EXPECT_EQ(journal.file(), file);
    journal.record(ui_event::kChildStarted, OrderedJson{{"path", "/bin/launchctl"}});
    EXPECT_EQ(test::Sandbox::readFile(file), "{\"event\":\"child-started\",\"path\":\"/bin/launchctl\"}\n");
}

TEST_F(UiJournalTest, NoVariableMeansNothingIsWritten)
{
    // An unset variable and an empty one are treated alike: no file, and no attempt to open a path
    // of "".
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        test::ScopedEnvironment environment;
        environment.set("CORVANE_UI_JOURNAL", value);
        UiJournal journal = UiJournal::fromEnvironment();
        EXPECT_FALSE(journal.isRecording());
        EXPECT_EQ(journal.file(), std::nullopt);
        journal.record(ui_event::kAlert, OrderedJson{{"message", "m"}});
        // Called without an argument, fromEnvironment keeps nothing in memory either, so the event
        // is dropped.
        EXPECT_TRUE(journal.lines().empty());
    }
    // Memory::Keep asks for the lines to be kept, so they can be read back without the test naming
    // a file.
    UiJournal inMemory = UiJournal::fromEnvironment(UiJournal::Memory::Keep);
    inMemory.record(ui_event::kAlert);
    EXPECT_EQ(inMemory.lines(), (std::vector<std::string>{"{\"event\":\"alert\"}"}));
}

TEST_F(UiJournalTest, UnwritableJournalIsCountedNotFatal)
{
    // The journal does not create the missing folder, so the file cannot be opened.
    UiJournal journal(sandbox().path("missing-folder/journal.jsonl"), UiJournal::Memory::Keep);
    journal.record(ui_event::kWindow);
    EXPECT_EQ(journal.failedWrites(), 1U);
    // The line is kept in memory even though writing it failed, so the two destinations do not
    // depend on each other.
    EXPECT_EQ(journal.lines().size(), 1U);
}

} // namespace
} // namespace cvii::platform
