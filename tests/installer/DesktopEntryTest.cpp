/*
 * Checks the text of the desktop menu entry for an installed application, and the file that holds
 * it. The text tests hand a path to desktopEntryText and read its optional result, where no value
 * means that the path cannot be written as an entry. The file tests call writeDesktopEntry on a
 * home folder in the sandbox and compare what lands there with desktopEntryText for the same path,
 * so they are about place, mode and replacement, not wording.
 */
#include "installer/DesktopEntry.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "installer/InstallerTools.h"
#include "tests/support/Sandbox.h"

namespace cvii::installer {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, NamesTheInstalledApplicationsProgramAsOneQuotedArgument)
{
    const std::optional<std::string> text = desktopEntryText("/home/ann/Applications/Corvane II.app");
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        "[Desktop Entry]\nType=Application\nName=Corvane II\nComment=Capture, recover and play movie discs\n"
        "Exec=\"/home/ann/Applications/Corvane II.app/Contents/MacOS/CorvaneII\"\nIcon=media-optical\n"
        "Terminal=false\nCategories=AudioVideo;Video;\n");
}

TEST(DesktopEntry, EscapesWhatTheExecKeyWouldReadOtherwise)
{
    struct Case {
        const char* home;
        const char* exec; // the Exec line's value as written in the file
    };
    // Two rules stack here. Quoting within Exec puts a backslash before a double quote, dollar
    // sign, backtick or backslash, and the file's own string escaping then doubles each backslash.
    // So a"b becomes a\"b and then a\\"b, and one backslash becomes two and then four. A percent
    // sign is doubled instead, because Exec reads a single one as the start of a field code.
    const Case cases[] = {
        {"/home/a\"b", R"("/home/a\\"b/Applications/Corvane II.app/Contents/MacOS/CorvaneII")"},
        {"/home/$USER", R"("/home/\\$USER/Applications/Corvane II.app/Contents/MacOS/CorvaneII")"},
        {"/home/a`b", R"("/home/a\\`b/Applications/Corvane II.app/Contents/MacOS/CorvaneII")"},
        {"/home/a\\b", R"("/home/a\\\\b/Applications/Corvane II.app/Contents/MacOS/CorvaneII")"},
        {"/home/100%", R"("/home/100%%/Applications/Corvane II.app/Contents/MacOS/CorvaneII")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        const std::optional<std::string> text = desktopEntryText(fs::path(c.home) / "Applications/Corvane II.app");
        ASSERT_TRUE(text);
        // The line breaks on both sides make this a match of the whole line, so anything extra
        // after the closing quote fails as well.
        EXPECT_NE(text->find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << *text;
    }
    EXPECT_FALSE(desktopEntryText("/home/a\nb/Applications/Corvane II.app")) << "a line break would end the key";
    EXPECT_FALSE(desktopEntryText("/home/\xff/Applications/Corvane II.app")) << "not UTF-8";
}

class DesktopEntryFileTest : public test::SandboxedTest {};

TEST_F(DesktopEntryFileTest, WritesIntoTheApplicationsFolderAndReplacesAnOlderEntry)
{
    const fs::path home = sandbox().makeFolder("home");
    const fs::path application = home / "Applications/Corvane II.app";
    ASSERT_TRUE(writeDesktopEntry(home, application));
    const fs::path entry = home / ".local/share/applications/corvane-ii.desktop";
    EXPECT_EQ(desktopEntryPath(home), entry);
    EXPECT_EQ(test::Sandbox::readFile(entry), *desktopEntryText(application));
    struct stat info{};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits too, so none of them may be set.
    EXPECT_EQ(info.st_mode & 07777, 0644U);

    sandbox().writeFile("home/.local/share/applications/corvane-ii.desktop", "[Desktop Entry]\nName=old\n");
    ASSERT_TRUE(writeDesktopEntry(home, application));
    EXPECT_EQ(test::Sandbox::readFile(entry), *desktopEntryText(application));

    // The home folder is the one that just worked, so the tab in the application's name is what
    // the writer refuses.
    const Status refused = writeDesktopEntry(home, home / "a\tb.app");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kInstallEntryUnwritable);
}

} // namespace
} // namespace cvii::installer
