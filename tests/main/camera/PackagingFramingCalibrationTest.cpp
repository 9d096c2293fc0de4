/*
 * Checks how barcode positions from earlier scans become a guide rectangle, and how they are kept
 * in a small JSON file. A camera id and frame size give a key, record() adds a sample under it and
 * answers the new guide, and load() returns the table that is left after filtering. The first
 * tests cover the key, sample and guide arithmetic without touching the disk. Those on the
 * FramingFile fixture write raw bytes or call record() and reset(), then read the file back.
 */
#include "main/camera/PackagingFramingCalibration.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Digest.h"
#include "common/Files.h"
#include "common/Json.h"
#include "tests/support/Sandbox.h"

namespace cvii::camera {
namespace {

namespace C = PackagingFramingCalibration;
namespace fs = std::filesystem;

// Compares with a tolerance because the expected values come from floating-point arithmetic.
// ASSERT_TRUE needs a void function and returns from this helper alone, so the calling test
// carries on after a failure here.
void expectRect(const std::optional<NormalizedRect>& actual, const NormalizedRect& expected)
{
    ASSERT_TRUE(actual.has_value());
    EXPECT_NEAR(actual->x, expected.x, 1e-12);
    EXPECT_NEAR(actual->y, expected.y, 1e-12);
    EXPECT_NEAR(actual->width, expected.width, 1e-12);
    EXPECT_NEAR(actual->height, expected.height, 1e-12);
}

TEST(FramingKey, DigestOfCameraAndFrameSize)
{
    EXPECT_EQ(C::key("frames:desk", 1920, 1080), sha256Hex("frames:desk|1920x1080"));
    EXPECT_NE(C::key("frames:desk", 1920, 1080), C::key("frames:desk", 3840, 2160));
    EXPECT_NE(C::key("frames:desk", 1920, 1080), C::key("frames:shelf", 1920, 1080));
    EXPECT_TRUE(C::isKey(C::key("x", 1, 1)));
    // A key is 64 lower-case hexadecimal digits: one character fewer is refused, and so is the
    // right length in capitals.
    EXPECT_FALSE(C::isKey(std::string(63, 'a')));
    EXPECT_FALSE(C::isKey(std::string(64, 'A')));
}

TEST(FramingSample, ValidityAtTheEdges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        PackagingFramingSample sample;
        bool valid;
    };
    // The edges on show: a side must be at least 0.008, x may not be even slightly negative, the
    // far edge may overshoot 1 by 0.001, and the time must be finite.
    const Case cases[] = {
        {{0.5, 0.5, 0.501, 0.2, 1}, true}, // 0.5 + 0.501 <= 1.001 as computed
        {{0.5, 0.5, 0.502, 0.2, 1}, false},
        {{0.5, 0.5, 0.007, 0.2, 1}, false},
        {{0.5, 0.5, 0.008, 0.008, 1}, true},
        {{-0.001, 0.5, 0.1, 0.1, 1}, false},
        {{0.5, 0.5, 0.1, 0.1, inf}, false},
        {{0.5, 0.5, 0.1, 0.1, nan}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.sample.valid(), c.valid) << c.sample.x << " " << c.sample.width << " " << c.sample.time;
    }
    // A rectangle with negative width is turned round: from 0.5 going back 0.25 it covers 0.25 to
    // 0.5, so x becomes 0.25 and the width positive.
    EXPECT_EQ(
        PackagingFramingSample::from({0.5, 0.5, -0.25, 0.25}, 7), (PackagingFramingSample{0.25, 0.5, 0.25, 0.25, 7}));
}

TEST(FramingGuide, FromOneSample)
{
    // The guide is larger than the code but keeps its centre: 0.365 + 0.27 / 2 and 0.425 + 0.15 /
    // 2 are both 0.5, as for the sample.
    expectRect(C::guide({{0.4, 0.45, 0.2, 0.1, 1}}), {0.365, 0.425, 0.27, 0.15});
    const auto narrow = C::guide({{0.4, 0.45, 0.01, 0.1, 1}});
    ASSERT_TRUE(narrow);
    // A code only 0.01 wide still gets a guide of the minimum width, 0.18.
    EXPECT_DOUBLE_EQ(narrow->width, 0.18);
    const auto right = C::guide({{0.9, 0.45, 0.09, 0.1, 1}});
    ASSERT_TRUE(right);
    // The code reaches to 0.99, so a wider guide around its centre would run past the frame; it is
    // held at 0.98.
    EXPECT_NEAR(right->maxX(), 0.98, 1e-12);
    EXPECT_EQ(C::guide({}), std::nullopt);
    // An invalid sample counts as no sample: 0.001 is below the smallest width of 0.008.
    EXPECT_EQ(C::guide({{0.4, 0.45, 0.001, 0.1, 1}}), std::nullopt);
}

TEST(FramingGuide, ASecondSampleMovesTheCentreAtMostThreeHundredths)
{
    const auto first = C::guide({{0.4, 0.45, 0.2, 0.1, 1}});
    // The second centre is (0.2, 0.15), which is 0.3 and 0.35 away from the first at (0.5, 0.5).
    // Both moves are cut to 0.03, giving (0.47, 0.47). The samples are equal in size, so the width
    // stays the same.
    const auto both = C::guide({{0.4, 0.45, 0.2, 0.1, 1}, {0.1, 0.1, 0.2, 0.1, 2}});
    ASSERT_TRUE(first && both);
    EXPECT_NEAR(both->x + both->width / 2, first->x + first->width / 2 - 0.03, 1e-12);
    EXPECT_NEAR(both->y + both->height / 2, first->y + first->height / 2 - 0.03, 1e-12);
    EXPECT_NEAR(both->width, first->width, 1e-12);
}

class FramingFile : public ::testing::Test {
protected:
    test::Sandbox sandbox_;
    fs::path file_ = sandbox_.root() / "camera-framing.json";
    std::string key_ = C::key("frames:desk", 1920, 1080);

    // Binary mode keeps the byte count exact, which the size limit test relies on. The temporary
    // stream is closed at the end of the statement, so the bytes are on disk before a load
    // follows.
    void write(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
    std::string sampleJson(double time = 1) const
    {
        return R"({"x":0.4,"y":0.45,"width":0.2,"height":0.1,"time":)" + std::to_string(time) + "}";
    }
    mode_t modeOf() const
    {
        struct stat st{};
        EXPECT_EQ(::stat(file_.c_str(), &st), 0);
        // The mask removes the file type and keeps the permission, set-id and sticky bits, so a
        // comparison with 0600 also rules out those extra bits.
        return st.st_mode & 07777;
    }
};

TEST_F(FramingFile, SizeLimitIsSixtyFiveThousandFiveHundredAndThirtySixBytes)
{
    std::string bytes = "{\"" + key_ + "\":[" + sampleJson() + "]}";
    // Spaces after the closing brace are legal JSON, so the two writes differ in length alone:
    // 65536 bytes load, and one more makes the whole file read as empty.
    bytes.append(65536 - bytes.size(), ' ');
    write(bytes);
    EXPECT_EQ(C::load(file_).at(key_).size(), 1U);
    write(bytes + " ");
    EXPECT_TRUE(C::load(file_).empty());
    // The next record leaves only the new sample.
    const std::string other = C::key("frames:shelf", 640, 480);
    ASSERT_TRUE(C::record({0.1, 0.1, 0.2, 0.1, 5}, other, file_));
    const FramingTable table = C::load(file_);
    ASSERT_EQ(table.size(), 1U);
    EXPECT_EQ(table.at(other).size(), 1U);
}

TEST_F(FramingFile, ForeignMembersAndInvalidSamplesAreDroppedOneByOne)
{
    std::string upper = key_;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(c));
    }
    // Decodes properly but ends at 0.9 + 0.2 = 1.1, beyond the allowed 1.001, so this one sample
    // is dropped while its neighbour stays. The additional member is no fault in itself.
    const std::string bad = R"({"x":0.9,"y":0.5,"width":0.2,"height":0.1,"time":1,"extra":true})";
    write("{\"" + key_ + "\":[" + bad + "," + sampleJson() + "],\"" + upper + "\":[" + sampleJson() + "]}");
    const FramingTable table = C::load(file_);
    ASSERT_EQ(table.size(), 1U);
    EXPECT_EQ(table.at(key_), (std::vector<PackagingFramingSample>{{0.4, 0.45, 0.2, 0.1, 1}}));
}

TEST_F(FramingFile, WholeFileReadsEmptyOnAnyDecodingFault)
{
    // Here the structure is wrong, not just a number out of range: a missing member, a string in
    // place of a number or a value that is no list costs the whole table, including samples that
    // are good.
    const std::string cases[] = {
        "{\"" + key_ + "\":[{\"x\":0.4,\"y\":0.45,\"width\":0.2,\"height\":0.1}]}", // no time
        "{\"" + key_ + "\":[{\"x\":\"0.4\",\"y\":0.45,\"width\":0.2,\"height\":0.1,\"time\":1}]}",
        "{\"" + key_ + "\":[" + sampleJson() + "],\"note\":1}", // a foreign member that is no list
        "[]",
        "{",
    };
    for (const std::string& bytes : cases) {
        write(bytes);
        EXPECT_TRUE(C::load(file_).empty()) << bytes;
    }
}

TEST_F(FramingFile, LinksAndFoldersReadAsEmpty)
{
    const fs::path real = sandbox_.root() / "real.json";
    // The target holds a good table, so an empty result must come from refusing the link and not
    // from the contents.
    std::ofstream(real) << "{\"" + key_ + "\":[" + sampleJson() + "]}";
    fs::create_symlink(real, file_);
    EXPECT_TRUE(C::load(file_).empty());
    // Removes the link itself, not its target, and frees the path for the folder.
    fs::remove(file_);
    fs::create_directory(file_);
    EXPECT_TRUE(C::load(file_).empty());
    EXPECT_TRUE(C::load(sandbox_.root() / "missing.json").empty());
}

TEST_F(FramingFile, KeepsTwelveSamplesAndEightKeys)
{
    std::string list;
    // Thirteen samples with times 0 to 12, one over the limit. The oldest goes, so the list then
    // starts at time 1.
    for (int i = 0; i < 13; ++i) {
        list += (i ? "," : "") + sampleJson(i);
    }
    write("{\"" + key_ + "\":[" + list + "]}");
    const auto loaded = C::load(file_).at(key_);
    ASSERT_EQ(loaded.size(), 12U);
    EXPECT_EQ(loaded.front().time, 1);

    // Starts again without key_, so that the eight cameras below fill the table exactly and the
    // record at time 200 is the ninth key.
    fs::remove(file_);
    for (int camera = 0; camera < 8; ++camera) {
        ASSERT_TRUE(C::record({0.4, 0.45, 0.2, 0.1, 100.0 + camera}, C::key(std::to_string(camera), 1, 1), file_));
    }
    ASSERT_TRUE(C::record({0.4, 0.45, 0.2, 0.1, 200}, key_, file_));
    const FramingTable table = C::load(file_);
    EXPECT_EQ(table.size(), 8U);
    EXPECT_EQ(table.count(C::key("0", 1, 1)), 0U); // the key whose newest sample is oldest
    EXPECT_EQ(table.count(key_), 1U);
}

TEST_F(FramingFile, RecordWritesPrivatelyAndAnswersTheGuide)
{
    const auto guide = C::record({0.4, 0.45, 0.2, 0.1, 1}, key_, file_);
    ASSERT_TRUE(guide);
    expectRect(*guide, {0.365, 0.425, 0.27, 0.15});
    // Readable and writable by the owner alone.
    EXPECT_EQ(modeOf(), 0600);
    const auto json = parseJsonObject(*readRegularFile(file_, 65536, Links::Refuse));
    ASSERT_TRUE(json);
    EXPECT_EQ(json->size(), 1U);
}

TEST_F(FramingFile, RecordRefusesABadKeyOrSampleWithoutTouchingTheFile)
{
    // Not valid JSON, so a write of any table would replace it and be noticed.
    write("untouched");
    const auto shortKey = C::record({0.4, 0.45, 0.2, 0.1, 1}, key_.substr(1), file_);
    ASSERT_FALSE(shortKey);
    EXPECT_EQ(shortKey.error().domain, "CameraFraming");
    EXPECT_EQ(shortKey.error().code, 1);
    EXPECT_FALSE(C::record({0.4, 0.45, 0.001, 0.1, 1}, key_, file_));
    EXPECT_EQ(*readRegularFile(file_, 100, Links::Refuse), "untouched");
}

TEST_F(FramingFile, ResetForgetsOneKeyAndCreatesAnEmptyFile)
{
    // There is no file yet: reset() still succeeds and leaves an empty object behind, with the
    // same private mode as record().
    ASSERT_TRUE(C::reset(key_, file_));
    EXPECT_EQ(*readRegularFile(file_, 100, Links::Refuse), "{}");
    EXPECT_EQ(modeOf(), 0600);
    const std::string other = C::key("frames:shelf", 640, 480);
    ASSERT_TRUE(C::record({0.4, 0.45, 0.2, 0.1, 1}, key_, file_));
    ASSERT_TRUE(C::record({0.4, 0.45, 0.2, 0.1, 2}, other, file_));
    ASSERT_TRUE(C::reset(key_, file_));
    const FramingTable table = C::load(file_);
    EXPECT_EQ(table.count(key_), 0U);
    EXPECT_EQ(table.count(other), 1U);
}

} // namespace
} // namespace cvii::camera
