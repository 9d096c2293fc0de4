// The request checks made before anything is opened.
#include "drive/RecoveryReader/RecoveryRequest.h"

#include <string>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "drive/RecoveryReader/RecoveryReader.h"
#include "tests/support/Sandbox.h"

namespace cvii::recovery_reader {
namespace {

// Calls the request checks directly, without a socket or a process. The tests go from text to a
// parsed object, to the operation it selects, and then to the checks of range requests, rescue
// sizes and rescue folders. This helper makes the object those checks take: text that does not
// parse fails the test and yields an empty object, so the caller goes on without reading an empty
// result. The folder tests work in a sandbox, because the path functions resolve links that exist
// on disk.
Json object(const std::string& text)
{
    auto parsed = parseJsonObject(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : Json::object();
}

TEST(RecoveryRequest, ARequestIsOneObjectOfAtMost8191Bytes)
{
    EXPECT_TRUE(parseRequest(R"({"operation":"x"})").has_value());
    // Two braces and 8189 blanks make 8191 bytes, the longest text taken.
    const std::string padded = "{" + std::string(8189, ' ') + "}";
    ASSERT_EQ(padded.size(), 8191U);
    EXPECT_TRUE(parseRequest(padded).has_value());
    // At 8192 bytes this is still valid JSON, so it is refused for its length alone.
    EXPECT_FALSE(parseRequest("{" + std::string(8190, ' ') + "}").has_value());
    // Three kinds of refusal: text that is no JSON ("" and "{"), JSON that is not an object, and a
    // second object after the first.
    for (const char* text : {"", "[]", "1", "\"x\"", "{", "{} {}", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseRequest(text).has_value());
    }
}

TEST(RecoveryRequest, TheOperationSelectsTheWork)
{
    EXPECT_EQ(operationOf(object(R"({"operation":"rescue"})")), Operation::Rescue);
    EXPECT_EQ(operationOf(object(R"({"operation":"read-range"})")), Operation::ReadRange);
    EXPECT_EQ(operationOf(object(R"({"operation":"read-window"})")), Operation::ReadWindow);
    EXPECT_EQ(operationOf(object(R"({"operation":"map-stream"})")), Operation::MapStream);
    // Names are compared with their case, and an operation that is missing, unmatched or no string
    // selects raw access instead of failing. A misspelt "rescue" is therefore answered as raw
    // access.
    for (const char* text : {R"({})", R"({"operation":"RESCUE"})", R"({"operation":1})", R"({"operation":null})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(operationOf(object(text)), Operation::RawAccess);
    }
}

TEST(RecoveryRequest, RangeRequestsAreCheckedDeadlineFirst)
{
    // The selected drive's path. A request has to name this same path, so "/dev/rsr0" and a
    // request without a device are refused.
    const std::string device = "/dev/sr0";
    struct Case {
        std::string request;
        int error; // 0: passes
    };
    // The rows that vary just the deadline share this tail, which passes by itself. It has no
    // opening part and no closing brace, so each of those rows adds both.
    const std::string good = R"("stream":"00001.m2ts","offset":0,"size":1,"device":"/dev/sr0")";
    // The limits stand in pairs. An offset of 549755813888 (2^39) passes and one more fails; a
    // read-range size of 65536 passes and 65537 fails, while read-window goes up to 3000000000.
    // Deadlines run from 1 to 600, so 0.5 and 601 fail; a missing deadline is fine, but null
    // counts as given and fails. The stream rows each spoil one detail of 00001.m2ts: four digits,
    // an upper-case ending, a trailing line feed, and "../01", which has five characters but not
    // five digits.
    const Case cases[] = {
        {R"({"operation":"read-range",)" + good + "}", 0},
        {R"({"operation":"read-range","max_seconds":1,)" + good + "}", 0},
        {R"({"operation":"read-range","max_seconds":600,)" + good + "}", 0},
        {R"({"operation":"read-range","max_seconds":0.5,)" + good + "}", kInvalidDeadline},
        {R"({"operation":"read-range","max_seconds":601,)" + good + "}", kInvalidDeadline},
        {R"({"operation":"read-range","max_seconds":true,)" + good + "}", kInvalidDeadline},
        {R"({"operation":"read-range","max_seconds":"5",)" + good + "}", kInvalidDeadline},
        {R"({"operation":"read-range","max_seconds":null,)" + good + "}", kInvalidDeadline},
        // The deadline is checked before everything else.
        {R"({"operation":"read-range","max_seconds":0})", kInvalidDeadline},
        {R"({"operation":"read-range","stream":"0001.m2ts","offset":0,"size":1,"device":"/dev/sr0"})", kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.M2TS","offset":0,"size":1,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts\n","offset":0,"size":1,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"../01.m2ts","offset":0,"size":1,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":1.5,"size":1,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":"0","size":1,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":false,"size":1,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":-1,"size":1,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":549755813888,"size":1,"device":"/dev/sr0"})", 0},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":549755813889,"size":1,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":0,"size":0,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":0,"size":65536,"device":"/dev/sr0"})", 0},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":0,"size":65537,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"map-stream","stream":"00001.m2ts","offset":0,"size":65537,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-window","stream":"00001.m2ts","offset":0,"size":3000000000,"device":"/dev/sr0"})", 0},
        {R"({"operation":"read-window","stream":"00001.m2ts","offset":0,"size":3000000001,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-window","stream":"00001.m2ts","offset":0,"size":2.5,"device":"/dev/sr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":0,"size":1,"device":"/dev/rsr0"})",
         kInvalidRequest},
        {R"({"operation":"read-range","stream":"00001.m2ts","offset":0,"size":1})", kInvalidRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // The request's device is compared with the path given here, so the check needs no real
        // drive.
        const auto checked = checkRangeRequest(object(c.request), device);
        if (c.error == 0) {
            EXPECT_TRUE(checked.has_value());
            continue;
        }
        // Ends the test when a bad request passes, because error() may be read just when there is
        // no value.
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().code, c.error);
        // The message follows from the code: one text for a bad deadline, one for everything else
        // in the table.
        EXPECT_EQ(
            checked.error().message,
            c.error == kInvalidDeadline ? "Invalid optical range deadline" : "Invalid optical range request");
    }
}

TEST(RecoveryRequest, ACheckedRangeKeepsItsValues)
{
    const auto checked = checkRangeRequest(
        object(R"({"operation":"read-window","stream":"00042.m2ts","offset":4096,"size":2e9,"max_seconds":2.5,)"
               R"("device":"/dev/sr1"})"),
        "/dev/sr1");
    ASSERT_TRUE(checked.has_value());
    // 2e9 is written as a floating-point number but is whole, so it is taken as the size
    // 2000000000. The deadline keeps its fraction, 2.5.
    EXPECT_EQ(*checked, (RangeRequest{Operation::ReadWindow, "00042.m2ts", 4096, 2'000'000'000, 2.5}));
    const auto fallback = checkRangeRequest(
        object(R"({"operation":"map-stream","stream":"00001.m2ts","offset":0,"size":1,"device":"/dev/sr1"})"),
        "/dev/sr1");
    ASSERT_TRUE(fallback.has_value());
    // The fallback of 300 seconds lies inside the 1 to 600 a request may ask for.
    EXPECT_EQ(fallback->maxSeconds, 300);
}

TEST(RecoveryRequest, RescueSizesFromOneTo2To39)
{
    struct Case {
        const char* request;
        std::optional<std::uint64_t> size;
    };
    // The range is 1 to 2^39 (549755813888), both ends included. 4096.0 passes because it is
    // whole, while 1.5 does not. 18446744073709551615 is 2^64 - 1, which would turn into -1 if it
    // were forced into a signed 64-bit number. The Boolean and the text are refused, not converted
    // to 1 and 4096.
    const Case cases[] = {
        {R"({"size":1})", 1},
        {R"({"size":549755813888})", 549'755'813'888ULL},
        {R"({"size":4096.0})", 4096},
        {R"({})", std::nullopt},
        {R"({"size":0})", std::nullopt},
        {R"({"size":549755813889})", std::nullopt},
        {R"({"size":18446744073709551615})", std::nullopt},
        {R"({"size":-5})", std::nullopt},
        {R"({"size":1.5})", std::nullopt},
        {R"({"size":true})", std::nullopt},
        {R"({"size":"4096"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Both sides are optionals, so one comparison covers a value and a refusal.
        EXPECT_EQ(rescueSize(object(c.request)), c.size);
    }
}

class RescueFolderTest : public test::SandboxedTest {};

TEST_F(RescueFolderTest, OnlyAReadRecoveryFolderInsideStagingHoldingBothFiles)
{
    const std::string s = sandbox().makeFolder("staging").string();
    // "inner" shows that read-recovery need not be the last part of the path, as long as it is one
    // whole part below staging.
    sandbox().makeFolder("staging/job/read-recovery/inner");
    sandbox().makeFolder("staging/job/read-recovery-old");
    // A folder called read-recovery-old does not count by its own name, but passes here because
    // its parent is read-recovery.
    sandbox().makeFolder("staging/read-recovery/read-recovery-old");
    sandbox().makeFolder("staging/job/other");
    sandbox().makeFolder("elsewhere/read-recovery");
    // Three links with different outcomes: into an allowed folder, out of staging, and a second
    // spelling of staging itself.
    sandbox().makeSymlink("staging/job/link", sandbox().path("staging/job/read-recovery"));
    sandbox().makeSymlink("staging/job/out", sandbox().path("elsewhere/read-recovery"));
    sandbox().makeSymlink("stage-link", sandbox().path("staging"));

    struct Case {
        std::string staging;
        std::string output;
        // The image has to be named disc.iso and the map disc.map, and both must resolve to the
        // same folder; image.iso, disc.log or a map elsewhere is refused.
        std::string map;
        std::string folder; // "" refused
    };
    // Expected folders are built from the sandbox's own path, so the comparisons need that path to
    // be free of links.
    const std::string rr = s + "/job/read-recovery";
    // In the row with "missing", dropping the steps up as plain text would go from missing back to
    // read-recovery, then job, then staging, and end at staging/elsewhere/read-recovery, which
    // looks allowed. It is refused because a step up from a part that does not exist cannot be
    // resolved. "/" is refused as staging although the path lies below it and has the right name,
    // and so are an empty staging and relative paths.
    const Case cases[] = {
        {s, rr + "/disc.iso", rr + "/disc.map", rr},
        {s, rr + "/inner/disc.iso", rr + "/inner/disc.map", rr + "/inner"},
        // A folder that does not exist yet keeps its name.
        {s, rr + "/new/disc.iso", rr + "/new/disc.map", rr + "/new"},
        {s,
         s + "/read-recovery/read-recovery-old/disc.iso",
         s + "/read-recovery/read-recovery-old/disc.map",
         s + "/read-recovery/read-recovery-old"},
        {s, s + "/job/read-recovery-old/disc.iso", s + "/job/read-recovery-old/disc.map", ""},
        {s, s + "/disc.iso", s + "/disc.map", ""},
        {s, s + "/job/other/disc.iso", s + "/job/other/disc.map", ""},
        {s, rr + "/disc.iso", s + "/job/other/disc.map", ""},
        {s, rr + "/image.iso", rr + "/disc.map", ""},
        {s, rr + "/disc.iso", rr + "/disc.log", ""},
        {s, "disc.iso", "disc.map", ""},
        // Links resolve: into the folder is fine, out of staging is not.
        {s, s + "/job/link/disc.iso", rr + "/disc.map", rr},
        {s, s + "/job/out/disc.iso", s + "/job/out/disc.map", ""},
        {sandbox().path("stage-link").string(), rr + "/disc.iso", rr + "/disc.map", rr},
        // Parts that do not resolve are never taken as steps up.
        {s,
         rr + "/missing/../../../elsewhere/read-recovery/disc.iso",
         rr + "/missing/../../../elsewhere/read-recovery/disc.map",
         ""},
        {"/", "/read-recovery/disc.iso", "/read-recovery/disc.map", ""},
        {"", rr + "/disc.iso", rr + "/disc.map", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.staging + " " + c.output + " " + c.map);
        const auto folder = rescueFolder(c.staging, c.output, c.map);
        if (c.folder.empty()) {
            EXPECT_FALSE(folder.has_value());
        } else {
            ASSERT_TRUE(folder.has_value());
            // The result is the resolved folder, not the caller's spelling, so an output given
            // through staging/job/link compares equal to rr.
            EXPECT_EQ(folder->string(), c.folder);
        }
    }
}

TEST_F(RescueFolderTest, ResolvingKeepsAMissingLastPartAsWritten)
{
    sandbox().makeFolder("volume/BDMV/STREAM");
    sandbox().makeSymlink("link", sandbox().path("volume"));
    const std::string link = sandbox().path("link").string();
    // The folders exist but the file does not: the link is resolved and the missing name is added
    // to the result.
    EXPECT_EQ(resolvingLinks(link + "/BDMV/STREAM/00001.m2ts"), sandbox().path("volume/BDMV/STREAM/00001.m2ts"));
    EXPECT_EQ(resolvingLinks(link + "/BDMV"), sandbox().path("volume/BDMV"));
    // A trailing slash is dropped, so both spellings give the same folder.
    EXPECT_EQ(resolvingLinks(link + "/BDMV/"), sandbox().path("volume/BDMV"));
    // More than one missing part is kept in the same way.
    EXPECT_EQ(resolvingLinks(link + "/gone/deeper"), sandbox().path("volume/gone/deeper"));
    // A step up from a missing part has no answer on disk, so there is no result, where other
    // missing names are kept.
    EXPECT_EQ(resolvingLinks(link + "/gone/.."), std::nullopt);
    // A relative path that does not exist comes back unchanged and is not made absolute.
    EXPECT_EQ(resolvingLinks("relative/x"), std::filesystem::path("relative/x"));
}

TEST_F(RescueFolderTest, TheRuntimeFolderIsTheCurrentOneWhenItExistsElseTheOlderOne)
{
    const auto home = sandbox().makeFolder("home");
    // Neither exists: the older one, as it is.
    EXPECT_EQ(recoveryRuntimeFolder(home), home / "Documents/Inkstead/Corvane II/Runtime");
    sandbox().makeFolder("home/Documents/Inkstead/Corvane II/Runtime");
    EXPECT_EQ(recoveryRuntimeFolder(home), home / "Documents/Inkstead/Corvane II/Runtime");
    // The older folder stays in place, so the next check shows which one wins when both exist. The
    // fallback had to be checked before this folder was made.
    sandbox().makeFolder("home/Library/Application Support/Corvane II/Runtime");
    EXPECT_EQ(recoveryRuntimeFolder(home), home / "Library/Application Support/Corvane II/Runtime");
}

} // namespace
} // namespace cvii::recovery_reader
