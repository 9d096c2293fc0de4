// Window events sent to a page: the detail written by the project's JSON writer, or no event at all.
#include "main/shell/PageEvents.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/main/shell/ShellKitFixture.h"

namespace cvii::shell {
namespace {

// The base fixture journals what the kit does as JSON lines; scripts() keeps the text of those
// whose event is "script", so a dispatch that sent nothing leaves no entry.
class PageEventsTest : public test::ShellKitTest {
protected:
    std::vector<std::string> scripts()
    {
        std::vector<std::string> sent;
        for (const auto& line : journalLines()) {
            const auto event = OrderedJson::parse(line);
            if (event.value("event", "") == "script") {
                sent.push_back(event.value("script", ""));
            }
        }
        return sent;
    }
};

TEST_F(PageEventsTest, TheDetailIsWrittenAsJsonAndUnwritableDetailsSendNothing)
{
    platform::WebView view(web());
    EXPECT_TRUE(dispatchPageEvent(
        view, "cvii-update-installer", OrderedJson{{"message", "Downloading update… “now”"}, {"busy", true}}));
    // The byte 0xff never occurs in valid UTF-8, so this detail cannot be written as JSON.
    EXPECT_FALSE(dispatchPageEvent(view, "cvii-update-installer", OrderedJson{{"message", "bad \xff byte"}}));
    // Matching the whole list also proves the refused call sent nothing. "message" stays ahead of
    // "busy", as inserted rather than sorted, and the curly quotes go out unescaped.
    EXPECT_EQ(
        scripts(),
        std::vector<std::string>{"window.dispatchEvent(new CustomEvent('cvii-update-installer',{detail:"
                                 "{\"message\":\"Downloading update… “now”\",\"busy\":true}}))"});
}

} // namespace
} // namespace cvii::shell
