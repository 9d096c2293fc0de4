/*
 * Runs the folder decorating tool on sandbox folders and reads back what it left: the tags
 * attribute, the custom icon flag in the Finder info, and the file "Icon\r" with its resource
 * fork. A folder run reads a JSON request, replaces the tier tags, sets or removes the icon,
 * verifies by reading back and prints the result, and the failure tests stop it at each of these
 * stages to show what stays changed. A preview run draws to a PNG and leaves folders alone. Most
 * tests start the built program; a few call run() in this process to replace the icon operation.
 * Status 2 means a request refused before any change, 1 a failure later on.
 */
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "common/Process.h"
#include "common/PropertyList.h"
#include "common/UniqueFd.h"
#include "platform/finder/FinderAttributes.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"
#include "tests/tools/folder_livery/LiveryFixtures.h"
#include "tools/folder_livery/FolderLivery.h"

namespace cvii::folder_livery {
namespace {

namespace fs = std::filesystem;
namespace attributes = cvii::platform::finder;
using test::describe;
using test::near;
using test::Pixel;
using test::pixelAt;
using test::pixelOf;
using Tags = std::vector<std::string>;

class FolderLiveryRun : public cvii::test::SandboxedTest {
protected:
    // Writes the request as a file, since the tool takes a path and not the JSON itself. Tests
    // that need several requests at the same time pass different names.
    fs::path writeRequest(const Json& request, const std::string& name = "request.json")
    {
        return sandbox().writeFile(name, writeJson(request).value());
    }

    cvii::test::ToolResult runTool(const std::vector<std::string>& arguments)
    {
        return cvii::test::runBinary(test::programPath(), arguments);
    }

    // The tool in this process, with `setIcon` standing in for the workspace's operation.
    cvii::test::ToolResult runWithSetIcon(const std::vector<std::string>& arguments, const SetIcon& setIcon)
    {
        // run() expects the program's path ahead of the arguments, as in argv, so it is put in
        // front here; runTool() leaves that to the process start.
        std::vector<std::string> all = {test::programPath().string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return cvii::test::runInProcess([&](Streams& streams) { return run(all, streams, setIcon); });
    }

    // Plants tags in the same encoding the tool reads. A failed assertion here ends this helper
    // and not the calling test.
    static void writeTags(const fs::path& folder, const Tags& tags)
    {
        ASSERT_TRUE(attributes::writeAttribute(folder, attributes::kTagsAttribute, encodeStringArray(tags).value()));
    }

    // No attribute gives nullopt, while an attribute holding an empty list gives an empty Tags;
    // the tests tell the two apart. Data that does not decode also gives nullopt but records a
    // failure first.
    static std::optional<Tags> readTags(const fs::path& folder)
    {
        const auto raw = attributes::readAttribute(folder, attributes::kTagsAttribute);
        if (!raw) {
            return std::nullopt;
        }
        auto tags = decodeStringArray(*raw);
        EXPECT_TRUE(tags.has_value());
        return tags ? std::optional<Tags>(*tags) : std::nullopt;
    }

    // The Finder flags are a big-endian 16-bit number at offset 8, so the custom icon bit 0x0400
    // shows up as 0x04 in byte 8. Ten bytes are needed for the flags to be complete; a shorter or
    // missing attribute counts as not set.
    static bool customIconFlag(const fs::path& folder)
    {
        const auto info = attributes::readAttribute(folder, attributes::kFinderInfoAttribute);
        return info && info->size() >= 10 && (static_cast<unsigned char>((*info)[8]) & 0x04) != 0;
    }

    // Looks at the three places a folder run writes to. It works for a plain file too, since
    // "Icon\r" cannot exist beneath one.
    static bool untouched(const fs::path& folder)
    {
        return !attributes::readAttribute(folder, attributes::kTagsAttribute) &&
            !attributes::readAttribute(folder, attributes::kFinderInfoAttribute) && !fs::exists(folder / "Icon\r");
    }

    Json folderRequest(const fs::path& folder, const Tags& tags, const Json& appearance = Json::object())
    {
        return Json{
            {"video_tier", 4},
            {"badge", "HD"},
            {"folder", folder.string()},
            {"tags", tags},
            {"appearance", appearance}};
    }
};

// Each bad request gets its own single sentence, on the error stream only. The cases share one
// good folder and one file, which are checked at the end, so a change made by one of the runs
// would show.
TEST_F(FolderLiveryRun, RefusalsSayOneSentenceExitTwoAndChangeNothing)
{
    const fs::path folder = sandbox().makeFolder("Movies/Heat (1995)");
    const fs::path file = sandbox().writeFile("Movies/film.mkv", "x");
    const std::string good = writeRequest(folderRequest(folder, {"4 — HD"}), "good.json").string();
    const std::string notJson = sandbox().writeFile("broken.json", "{\"video_tier\": 3,").string();
    // Valid JSON whose top level is not an object; it counts as unreadable and not as invalid
    // settings.
    const std::string array = sandbox().writeFile("array.json", "[{\"video_tier\": 3}]").string();
    // A boolean in place of the tier number: the file reads well, but its settings are refused.
    const std::string invalid = writeRequest(Json{{"video_tier", true}, {"badge", "HD"}}, "invalid.json").string();
    const std::string onFile = writeRequest(folderRequest(file, {}), "file.json").string();
    const std::string missingFolder =
        writeRequest(folderRequest(sandbox().path("Movies/Gone"), {}), "gone.json").string();
    // The byte 0xff cannot occur in UTF-8, so the request is refused although its JSON structure
    // is complete.
    const std::string invalidUtf8 = sandbox().writeFile("utf8.json", "{\"badge\": \"\xff\"}").string();

    const std::string required = "A folder appearance request is required. No folder was changed.\n";
    const std::string unreadable = "The folder appearance request could not be read. No folder was changed.\n";
    const std::string invalidSettings = "The folder appearance settings are invalid. No folder was changed.\n";
    const std::string chooseFolder = "Choose a folder for this appearance. No folder was changed.\n";
    const std::string unavailable = "The folder is unavailable. No folder was changed.\n";
    struct RefusalCase {
        std::vector<std::string> arguments;
        std::string sentence;
    };
    // The sentences follow the order of the checks: an argument is given, the file can be read,
    // the settings are valid, the folder is named, the folder is there.
    const std::vector<RefusalCase> cases = {
        {{}, required},
        {{sandbox().path("none.json").string()}, unreadable},
        {{notJson}, unreadable},
        {{array}, unreadable},
        {{invalidUtf8}, unreadable},
        {{sandbox().root().string()}, unreadable}, // a folder, not a file
        {{"--preview"}, unreadable}, // the first argument is the request file, whatever it says
        {{invalid}, invalidSettings},
        {{good, "--preview"}, chooseFolder}, // no output path: a folder run without the folder
        {{onFile}, unavailable},
        {{missingFolder}, unavailable},
    };
    for (const RefusalCase& refusal : cases) {
        SCOPED_TRACE(testing::PrintToString(refusal.arguments));
        const auto result = runTool(refusal.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, refusal.sentence);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(untouched(folder));
    EXPECT_TRUE(untouched(file));
}

// The full successful run. "Movies" is kept, both tier tags go, and the requested tag is added
// after the kept ones.
TEST_F(FolderLiveryRun, ReplacesTierTagsKeepsTheOthersAndReportsWhatReadsBack)
{
    const fs::path folder = sandbox().makeFolder("Movies/Heat (1995)");
    writeTags(folder, {"Movies", "6 — 4K", "Audio 7 — Atmos"});
    const auto result = runTool({writeRequest(folderRequest(folder, {"4 — HD"})).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readTags(folder), (Tags{"Movies", "4 — HD"}));

    // Compact, sorted keys, no trailing newline.
    ASSERT_TRUE(result.out.starts_with("{\"badge\":\"HD\",\"folder\":\"" + folder.string() + "\",\"icon_bytes\":"));
    EXPECT_TRUE(result.out.ends_with(",\"tags\":[\"Movies\",\"4 — HD\"],\"verified\":true,\"video_tier\":4}"));
    const auto parsed = parseJsonObject(result.out);
    ASSERT_TRUE(parsed.has_value());
    const auto iconBytes = getInt64(*parsed, "icon_bytes");
    ASSERT_TRUE(iconBytes.has_value());
    EXPECT_GT(*iconBytes, 0);
    // The reported icon_bytes must be the size of the resource fork actually stored on "Icon\r",
    // not a figure from before the write.
    const auto fork = attributes::readAttribute(folder / "Icon\r", attributes::kResourceForkAttribute);
    ASSERT_TRUE(fork.has_value());
    EXPECT_EQ(static_cast<std::int64_t>(fork->size()), *iconBytes);
    EXPECT_TRUE(customIconFlag(folder));

    // The icon kept for the folder is the tier's icon: tier 4 is yellow.
    const SurfacePtr kept = test::loadPng(folder / "Icon\r");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(near(pixelAt(kept.get(), 129, 400), Pixel{19, 19, 19, 255}, 4))
        << describe(pixelAt(kept.get(), 129, 400));
    // The expected colour is the tier's yellow moved 48% towards white: green 214 + 41 * 0.48 is
    // about 234 and blue 10 + 245 * 0.48 about 128, with red staying at 255. The tolerance of 4
    // allows for drawing and rounding.
    EXPECT_TRUE(near(
        pixelAt(kept.get(), 345.5, 289),
        pixelOf(Rgba{1, 0xd6 / 255.0 + (1 - 0xd6 / 255.0) * 0.48, 0x0a / 255.0 + (1 - 0x0a / 255.0) * 0.48, 1}),
        4));
}

// Sets tags that must go beside near misses that must stay. What goes is a tier digit, with or
// without "Audio " before it, then a space, a long dash and a space, at the very start of the tag.
TEST_F(FolderLiveryRun, TierTagsAreTheOnesThatBeginWithATierAndADash)
{
    const fs::path folder = sandbox().makeFolder("Movies/Alien");
    // Three of these go: "6 — 4K", "Audio 5 — 5.1" and "0 — SD". The others miss in one point
    // each: 8 is above the tiers, a hyphen is no long dash, "Audio — none" has no digit, "x 6"
    // does not begin with one, "6 —x" lacks the last space, and in "Red\n6" the digit comes after
    // the name.
    writeTags(
        folder,
        {"6 — 4K",
         "Keep",
         "Audio 5 — 5.1",
         "8 — x",
         "6 - hyphen",
         "Audio — none",
         "x 6 — y",
         "0 — SD",
         "6 —x",
         "Red\n6"});
    const auto result = runTool({writeRequest(folderRequest(folder, {"Keep", "3 — DVD"})).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // A requested tag equal to a kept one is written twice.
    const Tags expected = {
        "Keep", "8 — x", "6 - hyphen", "Audio — none", "x 6 — y", "6 —x", "Red\n6", "Keep", "3 — DVD"};
    // The kept tags stay in their old order, and the requested ones follow as a block.
    EXPECT_EQ(readTags(folder), expected);
    const auto parsed = parseJsonObject(result.out);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(getStringArray(*parsed, "tags"), expected);
}

// With the tier tags gone and nothing requested, the attribute is still written, holding an empty
// list. It is not removed, so readTags() gives an empty Tags and not nullopt.
TEST_F(FolderLiveryRun, EmptyRequestedTagsLeaveAnEmptyList)
{
    const fs::path folder = sandbox().makeFolder("Movies/Ran");
    writeTags(folder, {"6 — 4K", "Audio 7 — Atmos"});
    const auto result = runTool({writeRequest(folderRequest(folder, {})).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readTags(folder), Tags{});
    EXPECT_NE(result.out.find("\"tags\":[]"), std::string::npos);
}

// Data that can be read but is no property list is replaced by the requested tags. An attribute
// that cannot be read at all is treated the other way and stops the run.
TEST_F(FolderLiveryRun, TagsThatCannotBeDecodedCountAsNone)
{
    const fs::path folder = sandbox().makeFolder("Movies/Ikiru");
    ASSERT_TRUE(attributes::writeAttribute(folder, attributes::kTagsAttribute, "not a property list"));
    const auto result = runTool({writeRequest(folderRequest(folder, {"2 — SD"})).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readTags(folder), Tags{"2 — SD"});
}

// The tool must write the kept tags back together with the new one. When that encoding fails it
// stops before its first write, so neither the old tags nor the icon change.
TEST_F(FolderLiveryRun, KeptTagsThatCannotBeWrittenBackStopTheRunBeforeAnyChange)
{
    const fs::path folder = sandbox().makeFolder("Movies/Ugetsu");
    // A binary list whose second string holds a byte that is not UTF-8.
    std::string raw = encodeStringArray({"Movies", "Abcd"}).value();
    // ASCII strings lie in a binary property list one byte per character, so the text can be found
    // and altered in place without touching any length.
    const auto at = raw.find("Abcd");
    ASSERT_NE(at, std::string::npos);
    raw[at] = '\xff';
    ASSERT_TRUE(attributes::writeAttribute(folder, attributes::kTagsAttribute, raw));
    // Makes sure the damaged list still decodes; otherwise it would count as no tags and the run
    // would take another path.
    ASSERT_TRUE(decodeStringArray(raw).has_value());

    const auto result = runTool({writeRequest(folderRequest(folder, {"4 — HD"})).string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "The folder's tags could not be encoded (PropertyList 4).\n");
    // Compares the raw bytes, since even a rewrite with the same meaning would be a change.
    EXPECT_EQ(attributes::readAttribute(folder, attributes::kTagsAttribute).value(), raw);
    EXPECT_FALSE(fs::exists(folder / "Icon\r"));
}

// Tags and icon flag land on the link's target, while the printed result names the path exactly as
// the request gave it.
TEST_F(FolderLiveryRun, ALinkToAFolderDecoratesTheFolder)
{
    const fs::path folder = sandbox().makeFolder("Movies/Brazil");
    const fs::path link = sandbox().makeSymlink("Movies/Brazil link", folder);
    const auto result = runTool({writeRequest(folderRequest(link, {"5 — HD"})).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readTags(folder), Tags{"5 — HD"});
    EXPECT_TRUE(customIconFlag(folder));
    EXPECT_NE(result.out.find("\"folder\":\"" + link.string() + "\""), std::string::npos);
}

TEST_F(FolderLiveryRun, MacDefaultRemovesTheCustomIcon)
{
    const fs::path folder = sandbox().makeFolder("Movies/Playtime");
    // A first run puts a custom icon in place, so that there is something to remove.
    ASSERT_EQ(runTool({writeRequest(folderRequest(folder, {"4 — HD"}), "first.json").string()}).status, 0);
    ASSERT_TRUE(customIconFlag(folder));

    const auto result =
        runTool({writeRequest(folderRequest(folder, {"4 — HD"}, Json{{"design", "mac-default"}})).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(customIconFlag(folder));
    const auto parsed = parseJsonObject(result.out);
    ASSERT_TRUE(parsed.has_value());
    const auto fork = attributes::readAttribute(folder / "Icon\r", attributes::kResourceForkAttribute);
    // Removal may leave "Icon\r" with a fork or take it away. The reported number has to match
    // either way: the fork's size, or 0 when there is none.
    EXPECT_EQ(getInt64(*parsed, "icon_bytes"), fork ? static_cast<std::int64_t>(fork->size()) : 0);
    // The "4 — HD" of the first run is a tier tag, so the second run replaces it and it does not
    // appear twice.
    EXPECT_EQ(readTags(folder), Tags{"4 — HD"});
}

// Tags are written before the icon, so a volume that refuses attributes ends the run with a
// FolderTags error and no icon file is attempted.
TEST_F(FolderLiveryRun, AVolumeWithoutExtendedAttributesFailsAtTheTags)
{
    // sysfs folders exist but take no "user." attributes.
    ASSERT_TRUE(fs::is_directory("/sys/kernel"));
    const auto result = runTool({writeRequest(folderRequest("/sys/kernel", {"4 — HD"})).string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("FolderTags"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists("/sys/kernel/Icon\r"));
}

// Treating unreadable tags as none would replace the user's tags with the requested one, so a
// failed read has to end the run.
TEST_F(FolderLiveryRun, TagsThatExistButCannotBeReadAreNeverOverwritten)
{
    const fs::path folder = sandbox().makeFolder("Movies/Stalker");
    writeTags(folder, {"Mine", "6 — 4K"});
    // Write permission only: the attribute can be written but not read.
    ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
    const std::string request = writeRequest(folderRequest(folder, {"4 — HD"})).string();
    cvii::test::ToolResult result;
    if (::geteuid() == 0) {
        // Root reads anything; without the two override capabilities it is held to the folder's mode.
        result = cvii::test::runBinary(
            "/usr/bin/setpriv",
            {"--bounding-set=-dac_override,-dac_read_search", "--", test::programPath().string(), request});
    } else {
        result = runTool({request});
    }
    // The mode goes back before the checks, because readTags() needs to read the folder too.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // 13 is EACCES, the system's error number for permission denied.
    EXPECT_EQ(result.err, "The folder's tags could not be read (FolderTags 13).\n");
    EXPECT_EQ(readTags(folder), (Tags{"Mine", "6 — 4K"}));
    EXPECT_FALSE(fs::exists(folder / "Icon\r"));
}

// Success reported by the icon operation is not believed: the tool reads the flag back from the
// folder and fails when it is not there.
TEST_F(FolderLiveryRun, AnIconThatDoesNotReadBackIsNotVerified)
{
    const fs::path folder = sandbox().makeFolder("Movies/Solaris");
    const std::string request = writeRequest(folderRequest(folder, {"4 — HD"})).string();
    int calls = 0;
    // Answers that the icon was set without setting it: the flag never reads back.
    const auto result =
        runWithSetIcon({request}, [&](const attributes::IconImage* image, const fs::path& path) -> Status {
            ++calls;
            EXPECT_NE(image, nullptr);
            EXPECT_EQ(path, folder);
            return {};
        });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("AppearanceVerification 1"), std::string::npos) << result.err;
    // The tags stay written.
    EXPECT_EQ(readTags(folder), Tags{"4 — HD"});

    // The same run with the workspace's own operation is verified.
    const auto real = runWithSetIcon({request}, attributes::setIcon);
    EXPECT_EQ(real.status, 0) << real.err;
}

// The reverse check: after a removal the flag must be gone. The first run sets it, and the
// replacement then claims to have removed it.
TEST_F(FolderLiveryRun, MacDefaultIsNotVerifiedWhileTheFlagStaysSet)
{
    const fs::path folder = sandbox().makeFolder("Movies/Mon Oncle");
    ASSERT_EQ(runTool({writeRequest(folderRequest(folder, {}), "first.json").string()}).status, 0);
    const auto result = runWithSetIcon(
        {writeRequest(folderRequest(folder, {}, Json{{"design", "mac-default"}})).string()},
        [](const attributes::IconImage* image, const fs::path&) -> Status {
            // A null image is the order to remove the icon. Being handed a picture here gives a
            // different error, so the expected one below also shows that null was passed.
            if (image != nullptr) {
                return Error{"Test", 1, "only removing"};
            }
            return {};
        });
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("AppearanceVerification 1"), std::string::npos) << result.err;
}

// Printing comes last, after tags and icon are in place. Its failure changes the status to 1, with
// a sentence of its own, and nothing is rolled back.
TEST_F(FolderLiveryRun, AResultThatCannotBeWrittenIsAFailedLastStep)
{
    const fs::path folder = sandbox().makeFolder("Movies/Ran");
    const auto result = cvii::test::runBinaryWithUnwritableOutput(
        test::programPath(),
        {writeRequest(folderRequest(folder, {"4 — HD"})).string()},
        cvii::test::UnwritableOutput::FullDisk);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "The result could not be written (FolderResult 1).\n");
    // The folder is decorated all the same.
    EXPECT_EQ(readTags(folder), Tags{"4 — HD"});
    EXPECT_TRUE(customIconFlag(folder));
}

// Shows the order of the writes: when the icon fails, the tags are already on the folder and stay
// there.
TEST_F(FolderLiveryRun, AnIconThatCannotBeSetFailsAfterTheTags)
{
    const fs::path folder = sandbox().makeFolder("Movies/Mirror");
    const auto result = runWithSetIcon(
        {writeRequest(folderRequest(folder, {"1 — VHS"})).string()},
        [](const attributes::IconImage*, const fs::path&) -> Status {
            return posixError(ENOSPC, "the icon file cannot be written");
        });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The workspace's cause is part of the sentence.
    EXPECT_EQ(
        result.err,
        "The folder's icon could not be set: the icon file cannot be written: No space left on device (FolderIcon "
        "1).\n");
    EXPECT_EQ(readTags(folder), Tags{"1 — VHS"});
}

TEST_F(FolderLiveryRun, TheWorkspacesCauseReachesTheSentence)
{
    // A folder named "Icon\r" stands where the icon file goes: the workspace refuses, and says why.
    const fs::path folder = sandbox().makeFolder("Movies/Stalker");
    // A folder in the place of the icon file makes the real operation fail without any
    // replacement.
    fs::create_directory(folder / "Icon\r");
    const auto result = runTool({writeRequest(folderRequest(folder, {"2 — DVD"})).string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The carriage return of the name is spelled as a backslash and an "r", so the sentence stays
    // on one line. The folder in the way is neither replaced nor emptied.
    EXPECT_EQ(
        result.err, "The folder's icon could not be set: a folder named \"Icon\\r\" is in the way (FolderIcon 1).\n");
    EXPECT_TRUE(fs::is_directory(folder / "Icon\r"));
}

// The preview takes the tier alone as a complete request. Its picture is checked in size, in two
// colours, and against the drawing code called directly.
TEST_F(FolderLiveryRun, APreviewNeedsNoFolderAndTouchesNone)
{
    const fs::path folder = sandbox().makeFolder("Movies/Heat (1995)");
    const fs::path output = sandbox().path("preview.png");
    // Only a tier: the projector in the tier 3 colour with the badge "7.1".
    const auto result =
        runTool({writeRequest(Json{{"video_tier", 3}}, "tier3.json").string(), "--preview", output.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const SurfacePtr preview = test::loadPng(output);
    ASSERT_TRUE(preview);
    EXPECT_EQ(cairo_image_surface_get_width(preview.get()), 512);
    EXPECT_EQ(cairo_image_surface_get_height(preview.get()), 512);
    EXPECT_TRUE(near(pixelAt(preview.get(), 129, 400), Pixel{19, 19, 19, 255}, 4));
    const Rgba orange{1, 0x9f / 255.0, 0x0a / 255.0, 1};
    // The tier 3 orange moved 48% towards white: green 159 + 96 * 0.48 is about 205 and blue 10 +
    // 245 * 0.48 about 128.
    const Rgba light{1, orange.green + (1 - orange.green) * 0.48, orange.blue + (1 - orange.blue) * 0.48, 1};
    EXPECT_TRUE(near(pixelAt(preview.get(), 345.5, 289), pixelOf(light), 4));
    // The same picture as the drawing code gives for tier 3 and "7.1".
    const SurfacePtr drawn =
        test::drawIcon(3, "7.1", Json::object(), test::programPath().parent_path() / "appearance-assets");
    for (const auto& [x, y] : {std::pair{212.0, 211.0}, {150.0, 200.0}, {270.0, 230.0}}) {
        EXPECT_TRUE(near(pixelAt(preview.get(), x, y), pixelAt(drawn.get(), x, y), 1)) << x << "," << y;
    }

    // A folder in the request is ignored, and so are its tags.
    writeTags(folder, {"6 — 4K"});
    const auto withFolder =
        runTool({writeRequest(folderRequest(folder, {"1 — x"}), "folder.json").string(), "--preview", output.string()});
    EXPECT_EQ(withFolder.status, 0) << withFolder.err;
    EXPECT_EQ(readTags(folder), Tags{"6 — 4K"});
    EXPECT_FALSE(fs::exists(folder / "Icon\r"));
}

// A scale that leaves no room for text must skip the text quietly. The error stream is checked as
// well, because a complaint from a drawing or text library would end up there.
TEST_F(FolderLiveryRun, ATextScaleOfZeroOrBelowDrawsNoTextAndNoLibraryMessage)
{
    // The same icon with its badge text away: the label's gradient alone across the content box.
    const fs::path assets = test::programPath().parent_path() / "appearance-assets";
    const SurfacePtr noText = test::drawIcon(3, "7.1", Json{{"text_scale", 0}}, assets);
    // Covers a plain negative value, zero, and one near the lower end of a 32-bit integer, where
    // arithmetic on the scale could overflow.
    for (const int scale : {-50, 0, -2000000000}) {
        SCOPED_TRACE(scale);
        const fs::path output = sandbox().path("preview.png");
        const auto result = runTool(
            {writeRequest(Json{{"video_tier", 3}, {"appearance", {{"text_scale", scale}}}}).string(),
             "--preview",
             output.string()});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        const SurfacePtr preview = test::loadPng(output);
        ASSERT_TRUE(preview);
        int differing = 0;
        // Walks one row of the label from x = 90 to 333 and counts the pixels that differ, which
        // gives one failure with a number instead of up to 244 messages.
        for (double x = 90; x < 334; ++x) {
            differing += near(pixelAt(preview.get(), x, 211), pixelAt(noText.get(), x, 211), 1) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0);
    }
}

// Sets up five neighbours whose names begin alike. A leftover is removed when its name ends in a
// UUID, it is a regular file and nobody holds its lock; failing one of these is enough to stay.
TEST_F(FolderLiveryRun, ScratchIconsLeftByAKilledRunAreSweptWhenTheFolderIsDecoratedAgain)
{
    const fs::path folder = sandbox().makeFolder("Movies/Heat (1995)");
    // Builds a name in the pattern the tool uses for its scratch files.
    const auto scratch = [&](const std::string& uuid) {
        return folder / (".Icon.tmp-" + uuid);
    };
    // What a killed run leaves: its half-made icon, and an old icon it had moved aside.
    const fs::path leftIcon = sandbox().writeFile(
        scratch(newUuidText()).lexically_relative(sandbox().root()).string(), "\x89PNG half an icon");
    const fs::path leftAside = scratch("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    sandbox().writeFile(leftAside.lexically_relative(sandbox().root()).string(), "old icon");
    // What stays: a scratch file a live run is writing (it holds the lock), and what only looks like ours.
    const fs::path beingWritten = scratch(newUuidText());
    sandbox().writeFile(beingWritten.lexically_relative(sandbox().root()).string(), "being written");
    // The lock belongs to this open descriptor, so the tool's own attempt to lock the file fails
    // while writer is alive. It has to stay open until the run has ended.
    const UniqueFd writer(::open(beingWritten.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
    // The prefix matches but no UUID follows, so it counts as someone else's file.
    const fs::path notOurs = folder / ".Icon.tmp-backup";
    sandbox().writeFile(notOurs.lexically_relative(sandbox().root()).string(), "someone's");
    // The name fits completely; being a folder is what spares it.
    const fs::path aFolder = scratch(newUuidText());
    fs::create_directory(aFolder);

    const auto result = runTool({writeRequest(folderRequest(folder, {"4 — HD"})).string()});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(leftIcon));
    EXPECT_FALSE(fs::exists(leftAside));
    EXPECT_EQ(cvii::test::Sandbox::readFile(beingWritten), "being written");
    EXPECT_TRUE(fs::exists(notOurs));
    EXPECT_TRUE(fs::is_directory(aFolder));
    EXPECT_TRUE(customIconFlag(folder));
}

// Sends the signal as soon as the scratch icon is seen and requires a folder without scratch files
// afterwards. The test accepts either outcome of the race between the signal and the end of the
// run.
TEST_F(FolderLiveryRun, AStopRequestWhileTheIconIsWrittenLeavesNoScratchFile)
{
    // The request comes the moment the scratch icon appears in the folder, while it is being written.
    const fs::path folder = sandbox().makeFolder("Movies/Heat (1995)");
    const fs::path request = writeRequest(folderRequest(folder, {"4 — HD"}));
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Clears the icon of the round before, so that both signals meet a folder without one. In
        // the first round there is nothing to remove, which is no error.
        fs::remove(folder / "Icon\r");
        const UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        ASSERT_TRUE(watch.valid());
        // The watch must be in place before the tool starts, or the creation of a short-lived
        // scratch file could be missed. Names that arrive by renaming are watched for as well.
        ASSERT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        ProcessSpec spec;
        spec.executable = test::programPath();
        spec.arguments = {request.string()};
        spec.output = {ProcessOutput::Kind::Capture, 1 << 16, -1};
        spec.error = {ProcessOutput::Kind::Capture, 1 << 16, -1};
        auto tool = ChildProcess::start(spec);
        ASSERT_TRUE(tool) << tool.error().message;

        bool seen = false;
        // The kernel fills this buffer with inotify_event records that are read in place, so it
        // needs their alignment.
        alignas(inotify_event) char events[4096];
        const auto until = cvii::test::deadlineIn(std::chrono::seconds(30));
        while (!seen && std::chrono::steady_clock::now() < until) {
            pollfd ready{watch.get(), POLLIN, 0};
            // Waits a tenth of a second at most, so the deadline is looked at again even when no
            // event comes.
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t length = ::read(watch.get(), events, sizeof events);
            // One read can return several events, each followed by a name of len bytes, so the
            // step is the header plus len. A failed read gives a negative length and the loop does
            // not run.
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                seen = seen || (event->len > 0 && std::string_view(event->name).starts_with(".Icon.tmp-"));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ASSERT_TRUE(seen);
        ASSERT_TRUE(tool->sendSignal(signal));
        const auto outcome = tool->waitUntil(cvii::test::deadlineIn(std::chrono::seconds(30)));
        ASSERT_TRUE(outcome.has_value());

        // The request takes effect once the icon is in place (or the run has ended on its own first).
        EXPECT_TRUE(outcome->status() == 128 + signal || outcome->status() == 0) << outcome->status();
        // Collects the names instead of stopping at the first, so that a failure lists what was
        // left behind.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with(".Icon.tmp-")) {
                left.push_back(entry.path().filename().string());
            }
        }
        EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    }
}

TEST_F(FolderLiveryRun, MacDefaultPreviewIsTheGenericFolder)
{
    const fs::path output = sandbox().path("generic.png");
    const auto result = runTool(
        {writeRequest(Json{{"video_tier", 3}, {"appearance", {{"design", "mac-default"}}}}).string(),
         "--preview",
         output.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const SurfacePtr preview = test::loadPng(output);
    ASSERT_TRUE(preview);
    // No reels, no label: the same folder whatever the tier.
    const SurfacePtr other = test::drawIcon(6, "ATMOS", Json{{"design", "mac-default"}}, {});
    for (const auto& [x, y] : {std::pair{129.0, 400.0}, {212.0, 211.0}, {100.0, 410.0}}) {
        EXPECT_TRUE(near(pixelAt(preview.get(), x, y), pixelAt(other.get(), x, y), 0)) << x << "," << y;
    }
    // The same point is nearly black on the tier icons. Being far from that shows that the generic
    // folder was drawn and not a projector.
    EXPECT_FALSE(near(pixelAt(preview.get(), 129, 400), Pixel{19, 19, 19, 255}, 20));
}

// The parent folder is missing, so opening the output fails with ENOENT, number 2. The request
// itself was fine, which makes this status 1 and not the refusal's 2.
TEST_F(FolderLiveryRun, APreviewThatCannotBeWrittenFailsWithStatusOne)
{
    const auto result = runTool(
        {writeRequest(Json{{"video_tier", 3}}).string(), "--preview", sandbox().path("missing/out.png").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "The preview could not be written (POSIX 2).\n");
}

// The unknown option ahead of "--preview" does not shift the search for the output path, and the
// second "--preview" does not replace the first one's output.
TEST_F(FolderLiveryRun, OnlyTheFirstPreviewOptionTakesAnOutputAndOtherArgumentsAreIgnored)
{
    const fs::path output = sandbox().path("first.png");
    const auto result = runTool(
        {writeRequest(Json{{"video_tier", 1}}).string(),
         "--extra",
         "--preview",
         output.string(),
         "--preview",
         "x.png"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE(fs::exists(sandbox().path("x.png")));
}

} // namespace
} // namespace cvii::folder_livery
