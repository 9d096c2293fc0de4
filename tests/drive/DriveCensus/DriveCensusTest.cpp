/*
 * Runs the drive census over made-up worlds and checks what it prints. The fixture writes a world
 * file into the test's sandbox, builds a DriveWorld from it and calls run() in-process; the tests
 * then compare the raw text or the parsed rows. One test needs no world and checks the replacement
 * of ill-formed UTF-8 on its own, and the last three start the built binary, which gets its world
 * through an environment variable or goes without one.
 */
#include "drive/DriveCensus/DriveCensus.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "platform/drive/DriveWorld.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::drive_census {
namespace {

class DriveCensusTest : public test::SandboxedTest {
protected:
    // A world with `drives` (JSON text) whose device folder holds `devices`.
    std::filesystem::path world(const std::string& drives, const std::vector<std::string>& devices = {})
    {
        sandbox().makeFolder("dev");
        for (const std::string& device : devices) {
            // A device is an empty plain file, so a test controls only which names the folder
            // holds.
            sandbox().writeFile("dev/" + device, "");
        }
        // The JSON is pasted together without escaping, so the drives text must already be valid
        // JSON and the sandbox path must hold no quote or backslash.
        return sandbox().writeFile(
            "world.json",
            R"({"dev":")" + dev() + R"(","log":")" + sandbox().path("tray.log").string() + R"(","drives":)" + drives +
                "}");
    }

    std::string dev() { return sandbox().path("dev").string(); }

    test::ToolResult census(const std::filesystem::path& file)
    {
        platform::DriveWorld drives(file);
        return test::runInProcess([&](Streams& streams) { return run(drives, streams); });
    }
};

TEST_F(DriveCensusTest, NoDriveGivesAnEmptyArray)
{
    // A device name alone makes no row: sr0 is in the folder here, but no drive is declared.
    const auto result = census(world("[]", {"sr0", "null"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "[]\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(DriveCensusTest, ARowWithEveryKeySortedAndTheMediumsDevice)
{
    // The serial is padded and ends in a newline, yet the row holds only its last word, KLMN1234.
    // The folder also holds sr0p1, which must not be taken for the medium's device.
    const auto result = census(world(
        R"([{"name":"sr0","vendor":"HL-DT-ST","product":"BD-RE BU40N","firmware":"1.03",
             "serial":"HL-DT-ST  KLMN1234\n","connection":"USB","tray_open":false,"media":"present"}])",
        {"sr0", "sr0p1"}));
    // The output is compared as text, not parsed, which pins the key order, the lack of spaces and
    // the final newline.
    EXPECT_EQ(result.status, 0);
    // "/" stays unescaped.
    EXPECT_EQ(
        result.out,
        R"([{"connection":"USB","device":")" + dev() +
            R"(/sr0","firmware":"1.03","media_state":"present","product":"BD-RE BU40N","serial":"KLMN1234",)"
            R"("tray_open":false,"vendor":"HL-DT-ST"}])"
            "\n");
}

TEST_F(DriveCensusTest, MediaStatesAndTrays)
{
    const auto result = census(world(R"([
        {"name":"sr0","media":"empty","tray_open":true},
        {"name":"sr1","media":"loading"},
        {"name":"sr2","media":"ejecting"},
        {"name":"sr3"}
    ])"));
    const Json rows = *parseJson(result.out);
    ASSERT_EQ(rows.size(), 4U);
    // Rows keep the order of the drives. Ejecting and a missing media key both come out as
    // unknown, and a missing tray_open counts as false.
    const auto states = std::to_array<std::pair<const char*, bool>>(
        {{"empty", true}, {"loading", false}, {"unknown", false}, {"unknown", false}});
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]["media_state"], states[i].first);
        EXPECT_EQ(rows[i]["tray_open"], states[i].second);
        EXPECT_FALSE(rows[i].contains("device"));
        // A full row has eight keys; without a device the key is left out, not written as empty,
        // which leaves seven.
        EXPECT_EQ(rows[i].size(), 7U);
    }
}

TEST_F(DriveCensusTest, TheDevicePassSetsAddsOrLeavesAlone)
{
    // The drive pass gives four rows without devices (no disc in sr0 to sr2, sr7). Then, in listing order, each disc's
    // device: sr3's serial word is on two rows, so nothing changes; sr4's is on none, so it gets a row of its own;
    // sr5 has no serial word and is left out; sr6's is on sr2's row alone, which takes sr6's device. sr7 holds no
    // disc and sr9 is no drive, so their devices lead nowhere; "sr2p1" is no whole disk.
    const auto result = census(world(
        R"([
        {"name":"sr0","serial":"VENDOR SAME1","media":"empty"},
        {"name":"sr1","serial":"SAME1"},
        {"name":"sr2","serial":"ABC2","media":"empty"},
        {"name":"sr7","serial":"GHI7","media":"loading"},
        {"name":"sr3","serial":"SAME1","listed":false,"media":"present"},
        {"name":"sr4","serial":"X DEF4","listed":false,"media":"present","tray_open":false},
        {"name":"sr5","listed":false,"media":"present"},
        {"name":"sr6","serial":"ABC2","listed":false,"media":"present"}
    ])",
        {"sr0", "sr1", "sr2", "sr2p1", "sr3", "sr4", "sr5", "sr6", "sr7", "sr9"}));
    const Json rows = *parseJson(result.out);
    // Four rows from the drive pass and one added for sr4. A sixth would mean that sr3, sr5, sr6,
    // sr7 or sr9 had wrongly got its own.
    ASSERT_EQ(rows.size(), 5U) << result.out;
    EXPECT_FALSE(rows[0].contains("device"));
    EXPECT_FALSE(rows[1].contains("device"));
    EXPECT_EQ(rows[2]["device"], dev() + "/sr6");
    EXPECT_FALSE(rows[3].contains("device"));
    // The added row carries the bare word as well: "X DEF4" becomes DEF4.
    EXPECT_EQ(rows[4]["serial"], "DEF4");
    EXPECT_EQ(rows[4]["device"], dev() + "/sr4");
    EXPECT_EQ(rows[4]["media_state"], "present");
    // All eight keys, so a row added by the device pass is as complete as a drive pass row with a
    // device.
    EXPECT_EQ(rows[4].size(), 8U);
}

TEST_F(DriveCensusTest, TheDevicePassReplacesTheDrivePassDevice)
{
    // sr3 holds a disc, but the listing's sr1 is a disc in a drive with the same serial word: the device pass wins.
    const auto result = census(world(
        R"([{"name":"sr3","serial":"S1","media":"present"},{"name":"sr1","serial":"S1","listed":false,
             "media":"present"}])",
        {"sr1"}));
    const Json rows = *parseJson(result.out);
    // The unlisted sr1 adds no row, because its word S1 is already on sr3's row; it only changes
    // that row's device.
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0]["device"], dev() + "/sr1");
}

TEST_F(DriveCensusTest, ADriveWithoutADiscHasNoDevice)
{
    // The sr0 device is in the folder, so the empty medium alone keeps it out of the row. Both
    // sides are parsed, so key order plays no part, but an extra key would fail.
    const auto result = census(world(R"([{"name":"sr0","serial":"S1","media":"empty"}])", {"sr0"}));
    EXPECT_EQ(*parseJson(result.out), *parseJson(R"([{"connection":"","firmware":"","media_state":"empty",
        "product":"","serial":"S1","tray_open":false,"vendor":""}])"));
}

TEST_F(DriveCensusTest, HardwareBytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // The hex form carries bytes that JSON text could not. In the product, c3a9 is a whole
    // character and e282 lacks its third byte, which gives two replacements. In the serial, 20 is
    // a space that is dropped, 53 is S, and c0af gives two more.
    const auto result = census(
        world(R"([{"name":"sr0","vendor":{"hex":"ff41"},"product":{"hex":"c3a9e282"},"serial":{"hex":"2053c0af"}}])"));
    EXPECT_EQ(result.status, 0);
    const Json rows = *parseJson(result.out);
    ASSERT_EQ(rows.size(), 1U);
    // The literal is split because "\xBDA" would be read as one hex escape.
    EXPECT_EQ(
        rows[0]["vendor"],
        "\xEF\xBF\xBD"
        "A");
    EXPECT_EQ(rows[0]["product"], "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(rows[0]["serial"], "S\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(DriveCensusText, EachIllFormedByteBecomesOneReplacementCharacter)
{
    struct Case {
        std::string_view name;
        std::string_view bytes;
        std::string text;
    };
    // The UTF-8 form of U+FFFD, three bytes long.
    const std::string_view r = "\xEF\xBF\xBD";
    const std::string r2 = std::string(r) + std::string(r);
    const std::string r3 = r2 + std::string(r);
    // The count follows the bytes, not the broken sequences: E2 82 gives two replacements where a
    // decoder that replaces a truncated sequence as a whole would give one. ED A0 80 would decode
    // to U+D800 and F4 90 80 80 to U+110000, one past the highest scalar, so each of their bytes
    // is replaced. The NUL case needs an explicit length, since a view made from the literal would
    // end before it.
    const auto cases = std::to_array<Case>({
        {"ascii", "abc", "abc"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xBF", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xBF"},
        {"stray continuation", "\x80", std::string(r)},
        {"truncated at the end", "\xE2\x82", r2},
        {"overlong two bytes", "\xC0\xAF", r2},
        {"overlong three bytes", "\xE0\x80\xAF", r3},
        {"surrogate", "\xED\xA0\x80", r3},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r2 + r2},
        {"highest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"invalid lead bytes", "\xF5\xFF", r2},
        {"NUL kept", std::string_view("\0", 1), std::string(1, '\0')},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replacingInvalidUtf8(c.bytes), c.text);
    }
}

TEST_F(DriveCensusTest, TheBuiltToolReadsTheWorldOfItsEnvironmentAndIgnoresArguments)
{
    const auto file = world(R"([{"name":"sr0","product":"P","serial":"S","tray_open":true,"media":"empty"}])");
    // The world reaches the separate process only through the variable, so P and S in the row show
    // that it was read.
    const auto result =
        test::runBinary(CVII_DRIVECENSUS_BIN, {"--ignored", "x"}, {"CORVANE_DRIVE_WORLD=" + file.string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.out,
        R"([{"connection":"","firmware":"","media_state":"empty","product":"P","serial":"S","tray_open":true,"vendor":""}])"
        "\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(DriveCensusTest, ACensusThatCannotBeWrittenIsAFailure)
{
    const auto file = world(R"([{"name":"sr0","product":"P","serial":"S"}])");
    // A closed pipe raises SIGPIPE, whose default action ends a process by signal. Status 1 is
    // expected for both outputs, so the tool has to notice the failed write and exit by itself,
    // without a message.
    for (const auto output : {test::UnwritableOutput::FullDisk, test::UnwritableOutput::ClosedPipe}) {
        const auto result = test::runBinaryWithUnwritableOutput(
            CVII_DRIVECENSUS_BIN, {}, output, {"CORVANE_DRIVE_WORLD=" + file.string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
    }
}

// No drive on this machine: the system backend prints an empty list.
TEST(DriveCensusSystem, TheBuiltToolOnThisMachineListsNoDrive)
{
    // The same binary as above, but without the world variable.
    const auto result = test::runBinary(CVII_DRIVECENSUS_BIN, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "[]\n");
    EXPECT_EQ(result.err, "");
}

} // namespace
} // namespace cvii::drive_census
