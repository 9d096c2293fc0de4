/*
 * Checks how scripted answers stand in for a user at alerts, panels and other prompts. Answers are
 * read from JSON text, from a file or from the file an environment variable names, and are then
 * taken by kind, in order. Where none is left, or one does not fit, a default is used, and a
 * misfit is also listed in problems(). The first tests need only text. The later ones use a
 * sandbox folder, because readers of the same answers file share a note beside it, with ".used"
 * added to the name, that records which answers are gone.
 */
#include "platform/ui/UiAnswers.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

UiAnswers answersFrom(std::string_view text)
{
    auto answers = UiAnswers::fromText(text);
    // A parse failure marks the test as failed but does not stop it: the caller goes on with an
    // empty set of answers.
    EXPECT_TRUE(answers) << (answers ? "" : answers.error().message);
    return answers ? std::move(*answers) : UiAnswers();
}

TEST(UiAnswers, EachKindTakesItsOwnAnswersInOrder)
{
    UiAnswers answers = answersFrom(R"([{"alert":"Quit"},{"panel":"/path/chosen"},{"alert":"Cancel"},{"panel":null}])");
    const std::vector<std::string> buttons = {"Restore Previous Version", "Cancel", "Quit"};

    // The panel is asked first although an alert comes first in the text, so answers of one kind
    // do not hold up those of another.
    EXPECT_EQ(answers.choosePanelPaths(), Paths{"/path/chosen"});
    // An answer names a button by its title and the result is the button's index: "Quit" is at 2
    // here, and "Cancel" at 1.
    EXPECT_EQ(answers.chooseAlertButton(buttons), 2U);
    EXPECT_EQ(answers.chooseAlertButton(buttons), 1U);
    EXPECT_EQ(answers.choosePanelPaths(), std::nullopt); // scripted cancel
    EXPECT_TRUE(answers.remaining().empty());
    EXPECT_TRUE(answers.problems().empty());
}

TEST(UiAnswers, WithoutAnswersAlertsTakeTheirFirstButtonAndPanelsCancel)
{
    UiAnswers answers;
    EXPECT_EQ(answers.chooseAlertButton({"OK"}), 0U);
    EXPECT_EQ(answers.chooseAlertButton({"Restore Previous Version", "Cancel"}), 0U);
    EXPECT_EQ(answers.choosePanelPaths(), std::nullopt);
    // Other kinds have no default, so the caller is told that there is no answer and must choose
    // for itself.
    EXPECT_EQ(answers.take("workspace-open"), std::nullopt);

    UiAnswers used = answersFrom(R"([{"alert":"Cancel"}])");
    EXPECT_EQ(used.chooseAlertButton({"OK", "Cancel"}), 1U);
    EXPECT_EQ(used.chooseAlertButton({"OK", "Cancel"}), 0U); // used up: the default again
}

TEST(UiAnswers, PanelAnswers)
{
    struct Case {
        const char* name;
        const char* file;
        std::optional<Paths> expected;
        // A scripted cancel, a missing answer and a malformed one all give no paths; only this
        // flag tells the malformed ones apart.
        bool problem;
    };
    // One bad element spoils a whole list: ["/a", 1] gives no paths at all, rather than just "/a".
    // Asking for a panel when only an alert is scripted is a plain cancel, not a problem.
    const Case cases[] = {
        {"one path", R"([{"panel":"/a b/c"}])", Paths{"/a b/c"}, false},
        {"several paths", R"([{"panel":["/a","/b"]}])", Paths{"/a", "/b"}, false},
        {"cancel", R"([{"panel":null}])", std::nullopt, false},
        {"none scripted", R"([{"alert":"OK"}])", std::nullopt, false},
        {"a number", R"([{"panel":3}])", std::nullopt, true},
        {"an empty path", R"([{"panel":""}])", std::nullopt, true},
        {"an empty list", R"([{"panel":[]}])", std::nullopt, true},
        {"a list with a number", R"([{"panel":["/a",1]}])", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiAnswers answers = answersFrom(c.file);
        EXPECT_EQ(answers.choosePanelPaths(), c.expected);
        EXPECT_EQ(answers.problems().size(), c.problem ? 1U : 0U);
    }
}

TEST(UiAnswers, AnswerThatFitsNoButtonPressesTheFirstAndIsReported)
{
    // Both answers are used up although neither fits, so each call reports its own problem. The
    // messages show the answer as JSON, with quotes around the string and none around the number.
    UiAnswers answers = answersFrom(R"([{"alert":"Quit"},{"alert":2}])");
    EXPECT_EQ(answers.chooseAlertButton({"OK", "Cancel"}), 0U);
    EXPECT_EQ(answers.chooseAlertButton({"OK", "Cancel"}), 0U);
    EXPECT_EQ(
        answers.problems(),
        (std::vector<std::string>{
            R"(alert answer "Quit" is none of the buttons "OK", "Cancel"; the first button was pressed)",
            R"(alert answer 2 is none of the buttons "OK", "Cancel"; the first button was pressed)",
        }));
}

TEST(UiAnswers, OtherKindsHandOverTheirValues)
{
    UiAnswers answers = answersFrom(R"([{"workspace-open":{"application":"/Applications/VLC.app"}}])");
    // An answer can also be added from code, and it joins those read from the text.
    answers.script("sheet", "Replace");
    EXPECT_EQ(answers.take("sheet"), Json("Replace"));
    // Taking "sheet" leaves the other kind untouched, so remaining() still lists it with its
    // value.
    EXPECT_EQ(
        answers.remaining(),
        (std::vector<UiAnswer>{{"workspace-open", JsonValue(Json{{"application", "/Applications/VLC.app"}})}}));
    EXPECT_EQ(answers.take("workspace-open"), Json::parse(R"({"application":"/Applications/VLC.app"})"));
    EXPECT_EQ(answers.take("workspace-open"), std::nullopt);
}

TEST(UiAnswers, RefusesFilesOfTheWrongShape)
{
    struct Case {
        const char* name;
        const char* text;
        int code;
    };
    // Code 1 means that the text is not JSON at all, and code 2 that it is JSON of the wrong
    // shape. Each element must be an object with exactly one member, whose name is the kind and
    // may not be empty.
    const Case cases[] = {
        {"not JSON", "[{\"alert\":", 1},
        {"not an array", R"({"alert":"OK"})", 2},
        {"element not an object", R"(["OK"])", 2},
        {"two members", R"([{"alert":"OK","panel":null}])", 2},
        {"no member", R"([{}])", 2},
        {"empty kind", R"([{"":"OK"}])", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answers = UiAnswers::fromText(c.text);
        ASSERT_FALSE(answers);
        EXPECT_EQ(answers.error().domain, "UiAnswers");
        EXPECT_EQ(answers.error().code, c.code);
    }
    // An empty array is a valid script without answers, not an error.
    EXPECT_TRUE(UiAnswers::fromText("[]"));
}

TEST(UiAnswers, HasAnswerLooksWithoutTaking)
{
    UiAnswers answers = answersFrom(R"([{"alert":"Quit"},{"panel":null}])");
    EXPECT_TRUE(answers.hasAnswer("alert"));
    EXPECT_TRUE(answers.hasAnswer("alert")); // looking twice takes nothing
    EXPECT_TRUE(answers.hasAnswer("panel")); // a null answer (cancel) is an answer too
    EXPECT_FALSE(answers.hasAnswer("menu"));

    EXPECT_EQ(answers.chooseAlertButton({"OK", "Quit"}), 1U);
    EXPECT_FALSE(answers.hasAnswer("alert"));
    EXPECT_TRUE(answers.hasAnswer("panel"));
    answers.script("alert", "OK");
    EXPECT_TRUE(answers.hasAnswer("alert"));
    // The two left are the panel's null and the alert scripted just now; the used "Quit" is no
    // longer counted.
    EXPECT_EQ(answers.remaining().size(), 2U);
}

class UiAnswersFileTest : public test::SandboxedTest {};

TEST_F(UiAnswersFileTest, EnvironmentVariableNamesTheFile)
{
    test::ScopedEnvironment environment;
    // With the variable unset, the result is an empty set of answers rather than an error.
    environment.set("CORVANE_UI_ANSWERS", std::nullopt);
    auto none = UiAnswers::fromEnvironment();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->remaining().empty());

    const auto file = sandbox().writeFile("answers.json", R"([{"alert":"Quit"}])");
    environment.set("CORVANE_UI_ANSWERS", file.string());
    auto answers = UiAnswers::fromEnvironment();
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->chooseAlertButton({"OK", "Quit"}), 1U);

    // A variable that names a missing file is an error, unlike an unset one, so a mistyped path
    // does not pass for an empty script.
    environment.set("CORVANE_UI_ANSWERS", sandbox().path("missing.json").string());
    const auto missing = UiAnswers::fromEnvironment();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "POSIX");
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(UiAnswersFileTest, ReadersOfOneFileTakeEachAnswerOnce)
{
    // Two readers stand for the application and a program it started: both inherit the variable.
    const auto file = sandbox().writeFile("answers.json", R"([{"alert":"Quit"},{"panel":"/p"},{"alert":"OK"}])");
    // Both readers load before either takes anything, so each holds all three answers and only the
    // shared note keeps them from using the same one twice.
    auto first = UiAnswers::fromFile(file);
    auto second = UiAnswers::fromFile(file);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);

    EXPECT_EQ(first->chooseAlertButton({"OK", "Quit"}), 1U); // takes "Quit"
    EXPECT_EQ(second->chooseAlertButton({"OK", "Quit"}), 0U); // takes "OK"
    EXPECT_EQ(second->choosePanelPaths(), Paths{"/p"});
    EXPECT_EQ(first->choosePanelPaths(), std::nullopt); // nothing left: cancel
    // The first button is the default here. Had "OK" still been free, the result would have been
    // 1.
    EXPECT_EQ(first->chooseAlertButton({"Cancel", "OK"}), 0U);
    EXPECT_TRUE(first->problems().empty());

    const std::string note = test::Sandbox::readFile(sandbox().path("answers.json.used"));
    EXPECT_TRUE(note.starts_with("answers ")) << note;
    // After the first line come the indexes of the taken answers, one to a line in the order of
    // taking: "Quit" is 0, the second reader's "OK" is 2 and the panel's path is 1.
    EXPECT_TRUE(note.ends_with("\n0\n2\n1\n")) << note;
}

TEST_F(UiAnswersFileTest, NewAnswersFileStartsAfresh)
{
    const auto file = sandbox().writeFile("answers.json", R"([{"alert":"Quit"}])");
    auto first = UiAnswers::fromFile(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chooseAlertButton({"OK", "Quit"}), 1U);

    // The old file is removed, not overwritten, so the same path now names a new file while the
    // old note, which lists index 0 as taken, is still there.
    fs::remove(file);
    sandbox().writeFile("answers.json", R"([{"alert":"Quit"},{"alert":"OK"}])");
    auto second = UiAnswers::fromFile(file);
    ASSERT_TRUE(second);
    // "Quit" is at index 0 again and is still handed out, so the old note does not count against
    // the new file.
    EXPECT_EQ(second->chooseAlertButton({"OK", "Quit"}), 1U);
    EXPECT_EQ(second->chooseAlertButton({"OK", "Quit"}), 0U);
}

TEST_F(UiAnswersFileTest, UnwritableNoteFallsBackToOwnAnswers)
{
    // A folder where the note would go: the reader takes answers on its own.
    const auto file = sandbox().writeFile("answers.json", R"([{"alert":"Quit"}])");
    sandbox().makeFolder("answers.json.used");
    auto first = UiAnswers::fromFile(file);
    auto second = UiAnswers::fromFile(file);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->chooseAlertButton({"OK", "Quit"}), 1U);
    // Without a note a reader still remembers what it took itself, so "Quit" is not given twice
    // and the default follows.
    EXPECT_EQ(first->chooseAlertButton({"OK", "Quit"}), 0U);
    // The second reader cannot see what the first took, so here the same answer is used once by
    // each.
    EXPECT_EQ(second->chooseAlertButton({"OK", "Quit"}), 1U);
}

TEST_F(UiAnswersFileTest, HasAnswerSeesWhatOtherReadersTook)
{
    const auto file = sandbox().writeFile("answers.json", R"([{"alert":"Quit"},{"panel":"/p"}])");
    auto first = UiAnswers::fromFile(file);
    auto second = UiAnswers::fromFile(file);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);

    // Asked before anything is taken, so that the later false can only come from the other
    // reader's entry in the note.
    EXPECT_TRUE(second->hasAnswer("alert"));
    EXPECT_FALSE(fs::exists(sandbox().path("answers.json.used"))); // looking writes no note
    EXPECT_EQ(first->chooseAlertButton({"OK", "Quit"}), 1U);
    EXPECT_FALSE(second->hasAnswer("alert")); // the other reader took it
    EXPECT_TRUE(second->hasAnswer("panel"));
    const std::string note = test::Sandbox::readFile(sandbox().path("answers.json.used"));
    EXPECT_TRUE(second->hasAnswer("panel"));
    EXPECT_EQ(test::Sandbox::readFile(sandbox().path("answers.json.used")), note); // unchanged by looking
}

TEST_F(UiAnswersFileTest, HasAnswerIgnoresANoteOfAnotherAnswersFile)
{
    const auto file = sandbox().writeFile("answers.json", R"([{"alert":"Quit"}])");
    auto first = UiAnswers::fromFile(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chooseAlertButton({"OK", "Quit"}), 1U);

    fs::remove(file);
    sandbox().writeFile("answers.json", R"([{"alert":"OK"}])");
    auto second = UiAnswers::fromFile(file);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->hasAnswer("alert")); // index 0 in the old note is the old file's
    // Button 0 is also the default, so this result alone does not show that "OK" was used. The
    // check after it does, as the answer is gone.
    EXPECT_EQ(second->chooseAlertButton({"OK", "Quit"}), 0U);
    EXPECT_FALSE(second->hasAnswer("alert"));
}

TEST_F(UiAnswersFileTest, HasAnswerWithAnUnreadableNoteCountsOwnAnswers)
{
    const auto file = sandbox().writeFile("answers.json", R"([{"alert":"Quit"}])");
    // A folder at the note's path can be neither read nor written as a file, which leaves the
    // reader with only its own record of what it took.
    sandbox().makeFolder("answers.json.used");
    auto answers = UiAnswers::fromFile(file);
    ASSERT_TRUE(answers);
    EXPECT_TRUE(answers->hasAnswer("alert"));
    EXPECT_EQ(answers->chooseAlertButton({"OK", "Quit"}), 1U);
    EXPECT_FALSE(answers->hasAnswer("alert"));
}

} // namespace
} // namespace cvii::platform
