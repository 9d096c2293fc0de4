// The title a library movie is opened with.
#include "main/shell/LibraryPlaybackTitle.h"

#include <string>

#include <gtest/gtest.h>

namespace cvii::shell {
namespace {

// Line-break characters turn into one space apiece, so "\r\n" leaves two, and nothing is trimmed
// or joined: three spaces stay three. The multi-byte breaks U+0085, U+2028 and U+2029 give one
// space as well.
TEST(LibraryPlaybackTitleTest, TitlesComeOutOnOneLineAndAt180Characters)
{
    const std::string accented = "e\xCC\x81"; // e and a combining acute accent: one character
    const struct {
        std::string title;
        std::string cleaned;
    } cases[] = {
        {"Part 1\nPart 2", "Part 1 Part 2"},
        {"Part 1\r\nPart 2", "Part 1  Part 2"},
        {"a\vb\fc\rd", "a b c d"},
        {"a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d",
         "a b c d"},
        {"   ", "   "},
        {"", ""},
        {std::string(200, 'x'), std::string(180, 'x')},
        {std::string(180, 'x'), std::string(180, 'x')},
        {[&] {
             // 200 characters of three bytes come to 600 bytes, and 180 of them, 540 bytes, must
             // remain: the limit counts an accented letter as one, not its bytes or code points.
             std::string text;
             for (int i = 0; i < 200; ++i) {
                 text += accented;
             }
             return text;
         }(),
         [&] {
             std::string text;
             for (int i = 0; i < 180; ++i) {
                 text += accented;
             }
             return text;
         }()},
        {"Am\xE9lie", "Am\xEF\xBF\xBDlie"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(cleanedLibraryTitle(c.title), c.cleaned);
    }
}

TEST(LibraryPlaybackTitleTest, AnEmptyTitleGivesTheFileNameWithoutItsExtension)
{
    EXPECT_EQ(libraryPlaybackTitle("", "/Movies/Film.2019.mkv"), "Film.2019");
    // The file name is used for a title that is empty as passed. "\n" is not, so it is cleaned to
    // one space and kept.
    EXPECT_EQ(libraryPlaybackTitle("\n", "/Movies/Film.2019.mkv"), " ");
    EXPECT_EQ(libraryPlaybackTitle("Heat", "/Movies/Film.2019.mkv"), "Heat");
}

} // namespace
} // namespace cvii::shell
