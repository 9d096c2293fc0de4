/*
 * Checks how free-space figures and file digests reach the updater. The parameterised suite feeds
 * one report line at a time to the parser and expects either both numbers or nothing. The plain
 * tests build UpdateSpace directly to check the comparison and the sentence shown to the user, and
 * check the byte formatter that gives that sentence its units. The digest fixture works on real
 * files in a sandbox, so it also covers the answers for missing paths.
 */
#include "updater/UpdateSpace.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace cvii::updater {
namespace {

struct ReportCase {
    const char* line;
    std::optional<std::int64_t> available; // nothing: the line is not an install-space line
    // Rows that expect a refusal leave this at 0, and the test returns before reading it.
    std::int64_t needed = 0;
};

class InstallReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(InstallReportTest, ReadsOnlyWellFormedLines)
{
    const ReportCase& item = GetParam();
    const std::optional<UpdateSpace> space = UpdateSpace::fromInstallReport(item.line);
    if (!item.available) {
        EXPECT_FALSE(space) << item.line;
        return;
    }
    // Stops the test here on an empty result, because the lines below dereference it.
    ASSERT_TRUE(space) << item.line;
    EXPECT_EQ(space->available(), *item.available);
    EXPECT_EQ(space->needed(), item.needed);
    EXPECT_EQ(space->purpose(), "to install and prepare rollback");
}

// Zero is allowed for the available figure but not for the needed one. Runs of spaces and a
// leading plus pass, while a tab, an exponent, a third number, trailing letters or a different
// letter case refuse the whole line. 9223372036854775807 is the largest 64-bit signed value, so
// one more must be refused and not wrap.
INSTANTIATE_TEST_SUITE_P(
    Lines,
    InstallReportTest,
    ::testing::Values(
        ReportCase{"CVII install space: 100 50", 100, 50},
        ReportCase{"CVII install space:   100    50   ", 100, 50},
        ReportCase{"CVII install space: +100 +50", 100, 50},
        ReportCase{"CVII install space: 0 1", 0, 1},
        ReportCase{"CVII install space: 9223372036854775807 1", INT64_MAX, 1},
        ReportCase{"CVII install space: 9223372036854775808 1", std::nullopt},
        ReportCase{"CVII install space: 100 0", std::nullopt},
        ReportCase{"CVII install space: -1 5", std::nullopt},
        ReportCase{"CVII install space: 1 2 3", std::nullopt},
        ReportCase{"CVII install space: 1e3 2", std::nullopt},
        ReportCase{"CVII install space: 1\t2", std::nullopt},
        ReportCase{"cvii install space: 1 2", std::nullopt},
        ReportCase{"CVII install space:1 2", std::nullopt},
        ReportCase{"CVII install space: 1 2x", std::nullopt},
        ReportCase{"CVII install space: + 2", std::nullopt},
        ReportCase{"", std::nullopt}));

// Equality counts as fitting: 5 of 5 passes, 4 of 5 does not.
TEST(UpdateSpaceTest, FitsWhenAvailableReachesNeeded)
{
    EXPECT_TRUE(UpdateSpace(5, 5, "for the download").fits());
    EXPECT_FALSE(UpdateSpace(4, 5, "for the download").fits());
    EXPECT_FALSE(UpdateSpace::fromInstallReport("CVII install space: 0 1")->fits());
}

TEST(UpdateSpaceTest, DescriptionInDecimalUnits)
{
    EXPECT_EQ(
        UpdateSpace(1500000000, 2000000000, "for the download").description(),
        "Mac storage: 1.5 GB available \xC2\xB7 2 GB needed for the download");
}

// Units step by 1000 and keep at most one decimal, dropped when it is zero. 1250 is 1.25 kB and
// rounds up to 1.3. 999950 would round to 1000.0 kB, so it moves on to 1 MB, while 999949 stays at
// 999.9 kB.
TEST(UpdateSpaceTest, ByteCounts)
{
    EXPECT_EQ(formatUpdateBytes(0), "0 bytes");
    EXPECT_EQ(formatUpdateBytes(1), "1 byte");
    EXPECT_EQ(formatUpdateBytes(999), "999 bytes");
    EXPECT_EQ(formatUpdateBytes(1000), "1 kB");
    EXPECT_EQ(formatUpdateBytes(1250), "1.3 kB");
    EXPECT_EQ(formatUpdateBytes(999949), "999.9 kB");
    EXPECT_EQ(formatUpdateBytes(999950), "1 MB");
    EXPECT_EQ(formatUpdateBytes(536870912), "536.9 MB");
    EXPECT_EQ(formatUpdateBytes(INT64_MAX), "9.2 EB");
}

class UpdateDigestTest : public test::SandboxedTest {};

TEST_F(UpdateDigestTest, DigestOfFiles)
{
    EXPECT_EQ(
        *updateSHA256(sandbox().writeFile("empty", "")),
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(
        *updateSHA256(sandbox().writeFile("abc", "abc")),
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Result<std::string> missing = updateSHA256(sandbox().path("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "POSIX");
}

TEST_F(UpdateDigestTest, AvailableSpaceOfTheSandboxVolume)
{
    const std::optional<std::int64_t> space = updateAvailableSpace(sandbox().root());
    ASSERT_TRUE(space);
    EXPECT_GT(*space, 0);
    // A path that does not exist gives nothing, not zero, so a failed query cannot pass for a full
    // disk.
    EXPECT_FALSE(updateAvailableSpace(sandbox().path("missing/deeper")));
}

} // namespace
} // namespace cvii::updater
