// Stream range reads and mapping in-process on a socket pair: on a plain folder declared "udf", and on a read-only
// ext4 loop mount declared "udf" (real reads, real FIEMAP checked against the image), with an injected clock and
// reader for the deadline, the short read and the read error.
#include "drive/RecoveryReader/RangeProbe.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <random>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "platform/drive/DriveWorld.h"
#include "platform/testing/ManualClock.h"
#include "tests/drive/RecoveryReader/RecoveryFixture.h"
#include "tests/support/Sandbox.h"

namespace cvii::recovery_reader {
namespace {

using namespace std::chrono_literals;

// 64 times 1,048,576. It is both the size of the sparse clip and the amount read when the progress
// line is sent.
constexpr std::uint64_t k64MiB = 67'108'864;

// The seed is fixed, so every call with the same size gives the same bytes. They vary
// pseudo-randomly so that a read from a wrong offset changes the digest, which a constant fill
// would hide.
std::string patterned(std::size_t size)
{
    std::mt19937 generator(1109);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Runs rangeProbe() in this process on one end of a socket pair and collects its replies from the
// other. A test calls world() first, since probe() dereferences drives_, and may then probe as
// often as it likes.
class RangeTest : public test::SandboxedTest {
protected:
    // A world whose "sr0" holds a disc mounted at `mount` (none: not mounted), its type declared as `type`.
    void world(const std::optional<std::filesystem::path>& mount, const std::optional<std::string>& type)
    {
        Json drive = Json::object();
        drive["name"] = "sr0";
        drive["serial"] = "HL KLMN1234";
        drive["media"] = "present";
        // Without a value the key is left out altogether, so "not mounted" and "type not declared"
        // are absent keys, not empty strings.
        if (mount) {
            drive["mount"] = mount->string();
        }
        if (type) {
            drive["fs_type"] = *type;
        }
        // A second call replaces the world, which is how a test changes the declared type while
        // the volume stays mounted.
        drives_ =
            std::make_unique<platform::DriveWorld>(test::writeDriveWorld(sandbox(), *writeJson(Json::array({drive}))));
    }

    Json request(const std::string& operation, const std::string& stream, std::uint64_t offset, std::uint64_t size)
    {
        Json object = Json::object();
        object["operation"] = operation;
        object["stream"] = stream;
        object["offset"] = offset;
        object["size"] = size;
        // The device lies in the sandbox's dev folder, which the world file names as its device
        // folder, and not in the real /dev.
        object["device"] = sandbox().path("dev").string() + "/sr0";
        return object;
    }

    // Every reply of one run, in order.
    std::vector<Json> probe(const Json& object, const PieceReader& reader = readPiece)
    {
        std::array<int, 2> pair{};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
        UniqueFd tool(pair[0]);
        const UniqueFd engine(pair[1]);
        RangeEnvironment environment{*drives_, clock_, reader};
        // The probe runs to its end before anything is received, so all its replies must fit into
        // the socket's buffer. A few short lines do; a probe that sent much more would block here.
        rangeProbe(tool.get(), object, "sr0", environment);
        // Closing the tool's end lets recv() return 0 after the last byte. Left open, the loop
        // below would wait forever.
        tool.reset();
        std::string received;
        std::array<char, 4096> bytes{};
        ssize_t got = 0;
        while ((got = ::recv(engine.get(), bytes.data(), bytes.size(), 0)) > 0) {
            received.append(bytes.data(), static_cast<std::size_t>(got));
        }
        // Each reply must be a whole line, since jsonLines() would also accept a last line without
        // its newline.
        EXPECT_TRUE(received.empty() || received.back() == '\n');
        return test::jsonLines(received);
    }

    // The pid is the test's own, because the probe runs in this process.
    static Json reading() { return Json{{"state", "reading"}, {"pid", ::getpid()}}; }
    static Json error(const std::string& message) { return Json{{"state", "error"}, {"message", message}}; }

    // Moves only when a test's reader advances it, so a deadline passes without real waiting. It
    // keeps its time from one probe to the next within a test.
    platform::ManualClock clock_;
    // Null until world() has been called.
    std::unique_ptr<platform::DriveWorld> drives_;
};

TEST_F(RangeTest, ADiscWithoutVolumeOrABadRequestGetsOneErrorReply)
{
    world(std::nullopt, std::nullopt);
    EXPECT_EQ(
        probe(request("read-range", "00001.m2ts", 0, 1)),
        std::vector<Json>{error("Selected optical disc is not mounted")});
    Json late = request("read-range", "00001.m2ts", 0, 1);
    // The disc is still not mounted here, yet the reply names the deadline: the request is checked
    // before the mount. The limit lies below 601 seconds.
    late["max_seconds"] = 601;
    EXPECT_EQ(probe(late), std::vector<Json>{error("Invalid optical range deadline")});
    Json raw = request("read-range", "00001.m2ts", 0, 1);
    // The right drive name is not enough; a path outside the world's device folder is refused,
    // again ahead of the mount check.
    raw["device"] = "/dev/sr0";
    EXPECT_EQ(probe(raw), std::vector<Json>{error("Invalid optical range request")});
}

TEST_F(RangeTest, OnAPlainFolderDeclaredUdf)
{
    const auto volume = sandbox().makeFolder("volume");
    sandbox().writeFile("volume/BDMV/STREAM/00001.m2ts", patterned(4096));
    sandbox().makeFifo("volume/BDMV/STREAM/00002.m2ts");
    // The target exists and is readable, so only its place outside the volume can cause the
    // refusal below.
    sandbox().makeSymlink("volume/BDMV/STREAM/00003.m2ts", sandbox().path("outside.m2ts"));
    sandbox().writeFile("outside.m2ts", "outside");
    sandbox().makeSymlink("volume/BDMV/STREAM/00004.m2ts", sandbox().path("gone"));
    // The volume path itself through a link resolves first.
    sandbox().makeSymlink("volume-link", volume);
    world(sandbox().path("volume-link"), "udf");

    // With a mounted disc the reading reply goes out before the stream is looked at, so a problem
    // with the stream comes as the second reply. A failed system call adds its errno; a broken
    // rule has only a message.
    EXPECT_EQ(
        probe(request("read-range", "00009.m2ts", 0, 1)),
        (std::vector<Json>{reading(), {{"state", "error"}, {"errno", 2}, {"message", "No such file or directory"}}}));
    EXPECT_EQ(
        probe(request("read-range", "00003.m2ts", 0, 1)),
        (std::vector<Json>{reading(), error("Stream is outside selected optical mount")}));
    // A dangling link keeps its name and is not followed.
    EXPECT_EQ(
        probe(request("map-stream", "00004.m2ts", 0, 1)),
        (std::vector<Json>{
            reading(), {{"state", "error"}, {"errno", ELOOP}, {"message", "Too many levels of symbolic links"}}}));
    // The folder is writable, so neither the clip nor a FIFO (whose open must not wait) passes the disc checks.
    for (const char* stream : {"00001.m2ts", "00002.m2ts"}) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(
            probe(request("read-range", stream, 0, 1)),
            (std::vector<Json>{reading(), error("Stream did not match the selected read-only UDF disc")}));
    }
}

// Gives each test a real read-only ext4 volume made from a small tree of clips and of entries that
// are no clips. The world declares it as udf, so the type check passes and the reads, holes and
// mappings are those of a real file system.
class MountedRangeTest : public RangeTest {
protected:
    void SetUp() override
    {
        if (!test::runsAsRoot()) {
            // A skip in SetUp() also keeps the test body from running.
            GTEST_SKIP() << "loop mounts need root";
        }
        // 300,000 is no multiple of the 4096-byte block: 73 blocks hold 299,008 bytes and the last
        // one holds 992. Reads near the end therefore stop inside a block.
        clip_ = patterned(300'000);
        sandbox().writeFile("tree/BDMV/STREAM/00001.m2ts", clip_);
        const auto sparse = sandbox().writeFile("tree/BDMV/STREAM/00002.m2ts", "");
        // The file grows without being written, so it is one large hole: it reads as zeros and has
        // no place in the image. The progress and hole tests both build on that.
        std::filesystem::resize_file(sparse, k64MiB);
        sandbox().makeSymlink("tree/BDMV/STREAM/00003.m2ts", "/etc/hostname");
        sandbox().makeFifo("tree/BDMV/STREAM/00004.m2ts");
        sandbox().makeFolder("tree/BDMV/STREAM/00005.m2ts");
        sandbox().makeSymlink("tree/BDMV/STREAM/00006.m2ts", "00001.m2ts");
        // The tree must be complete by now, because it is copied into the image here and the mount
        // is read-only. The 96 MB leave room for 64 MiB of zeros even if they were stored.
        volume_ = test::LoopVolume::make(sandbox().path("tree"), sandbox().path("disc.img"), 96, sandbox().path("mnt"));
        ASSERT_TRUE(volume_);
        world(sandbox().path("mnt"), "udf");
    }
    // Runs after a skip too, when volume_ is null and reset() does nothing. Otherwise it unmounts
    // the volume while the sandbox that holds the image and the mount point still exists.
    void TearDown() override { volume_.reset(); }

    // The read result's fixed members, for a clean read of `size` bytes at `offset` of the first clip.
    Json readResult(const std::string& state, std::uint64_t offset, std::uint64_t requested, std::uint64_t read)
    {
        // The digest covers the bytes actually read, not those requested. After a timeout with
        // 131,072 of 290,000 bytes it is the digest of those 131,072.
        return Json{
            {"state", state},
            {"offset", offset},
            {"requested_bytes", requested},
            {"bytes_read", read},
            {"cache_bypass", true},
            {"read_ahead_disabled", true},
            {"cache_errno", 0},
            {"read_ahead_errno", 0},
            {"source_size", 300'000},
            {"read_only", true},
            {"sha256", sha256Hex(std::string_view(clip_).substr(offset, read))},
        };
    }

    // `reply` without "elapsed", which must be a number of seconds.
    static Json withoutElapsed(Json reply)
    {
        // A missing key would come back as null here and fail the check as well.
        EXPECT_TRUE(reply["elapsed"].is_number_float() || reply["elapsed"].is_number_integer());
        reply.erase("elapsed");
        return reply;
    }

    std::string clip_;
    std::unique_ptr<test::LoopVolume> volume_;
};

TEST_F(MountedRangeTest, ARangeIsReadWithItsDigest)
{
    struct Case {
        std::string stream;
        std::uint64_t offset;
        std::uint64_t size;
    };
    // Offsets and sizes need no alignment: 12345 and 999 fit no block. 65536 bytes is one full
    // piece.
    const Case cases[] = {
        {"00001.m2ts", 4096, 65536},
        {"00001.m2ts", 0, 1},
        // Ending exactly at the end of the file.
        {"00001.m2ts", 300'000 - 100, 100},
        // A link inside the volume to a clip.
        {"00006.m2ts", 12345, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream + " " + std::to_string(c.offset));
        const auto replies = probe(request("read-range", c.stream, c.offset, c.size));
        ASSERT_EQ(replies.size(), 2U);
        EXPECT_EQ(replies[0], reading());
        EXPECT_EQ(withoutElapsed(replies[1]), readResult("read", c.offset, c.size, c.size));
    }
}

TEST_F(MountedRangeTest, WhatFailsTheDiscChecks)
{
    const auto mismatch = std::vector<Json>{reading(), error("Stream did not match the selected read-only UDF disc")};
    // One byte past the end, and a range starting at the end.
    EXPECT_EQ(probe(request("read-range", "00001.m2ts", 300'000 - 99, 100)), mismatch);
    // Offset 300,000 plus one byte passes the size of 300,000, so mapping is held to the same
    // bound as reading.
    EXPECT_EQ(probe(request("map-stream", "00001.m2ts", 300'000, 1)), mismatch);
    // A FIFO and a folder on the disc.
    EXPECT_EQ(probe(request("read-range", "00004.m2ts", 0, 1)), mismatch);
    EXPECT_EQ(probe(request("read-range", "00005.m2ts", 0, 1)), mismatch);
    // This link leads to a file off the disc, and its place is judged before the file itself,
    // hence the other message.
    EXPECT_EQ(
        probe(request("read-range", "00003.m2ts", 0, 1)),
        (std::vector<Json>{reading(), error("Stream is outside selected optical mount")}));
    // The same volume with its real type, ext4.
    world(sandbox().path("mnt"), std::nullopt);
    // This clip passes when the world declares udf; only the type differs here.
    EXPECT_EQ(probe(request("read-range", "00001.m2ts", 0, 1)), mismatch);
}

TEST_F(MountedRangeTest, MappingGivesTheByteOffsetInTheImage)
{
    // 8192 + 100 is 8292, which is 100 bytes into the third block. The 4096 bytes then run into
    // the fourth, so a contiguous count of 4096 means that two neighbouring blocks were joined.
    const auto replies = probe(request("map-stream", "00001.m2ts", 8192 + 100, 4096));
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[0], reading());
    const Json& map = replies[1];
    EXPECT_EQ(map["state"], "mapped");
    EXPECT_EQ(map["method"], "F_LOG2PHYS_EXT");
    EXPECT_EQ(map["errno"], 0);
    EXPECT_EQ(map["file_offset"], 8292);
    EXPECT_EQ(map["source_read_only"], true);
    EXPECT_EQ(map["data_read"], false);
    EXPECT_EQ(map["contiguous_bytes"], 4096);
    const auto physical = map["physical_byte_offset"].get<std::uint64_t>();
    // The real proof of the mapping: the image, read at the reported offset without the file
    // system, holds the clip's own bytes.
    EXPECT_EQ(test::readBytes(volume_->image(), physical, 4096), clip_.substr(8292, 4096));

    // The block method finds the same place.
    const UniqueFd fd(::open(sandbox().path("mnt/BDMV/STREAM/00001.m2ts").c_str(), O_RDONLY | O_CLOEXEC));
    // This method is asked for 65536 bytes but answers for one block only: 4096 less the 100 bytes
    // before the offset leaves 3996.
    const auto block = mapByBlock(fd.get(), 8292, 65536);
    ASSERT_TRUE(block.has_value()) << block.error().message;
    EXPECT_EQ(block->physicalOffset, physical);
    EXPECT_EQ(block->contiguousBytes, 4096U - 100);
}

TEST_F(MountedRangeTest, AHoleHasNoMapping)
{
    // The whole clip is a hole, so no physical offset is reported, and the reply has no such key.
    // ENXIO is the expected answer, not a failure of the probe, which still replies.
    const auto replies = probe(request("map-stream", "00002.m2ts", 65536, 4096));
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(
        replies[1],
        (Json{
            {"state", "mapping-unavailable"},
            {"file_offset", 65536},
            {"method", "F_LOG2PHYS"},
            {"errno", ENXIO},
            {"source_read_only", true},
            {"data_read", false},
        }));
}

TEST_F(MountedRangeTest, AWindowOf64MiBSendsOneProgressLine)
{
    // 64 pieces of 1 MiB of zeros make the expected digest without holding 64 MiB in memory.
    Sha256 zeros;
    const std::string piece(1 << 20, '\0');
    for (int i = 0; i < 64; ++i) {
        zeros.update(piece);
    }
    const std::string digest = hexText(zeros.finish());
    const auto replies = probe(request("read-window", "00002.m2ts", 0, k64MiB));
    ASSERT_EQ(replies.size(), 3U);
    EXPECT_EQ(replies[0], reading());
    // The window ends exactly at the mark, so the prefix digest equals the final one. Taking the
    // prefix must leave the running digest usable, or the last reply would differ.
    EXPECT_EQ(
        replies[1],
        (Json{{"state", "progress"}, {"bytes_read", k64MiB}, {"requested_bytes", k64MiB}, {"sha256_prefix", digest}}));
    EXPECT_EQ(replies[2]["state"], "read");
    EXPECT_EQ(replies[2]["bytes_read"], k64MiB);
    EXPECT_EQ(replies[2]["source_size"], k64MiB);
    EXPECT_EQ(replies[2]["sha256"], digest);
}

TEST_F(MountedRangeTest, TheDeadlineTheShortReadAndTheReadErrorKeepTheDigestOfWhatWasRead)
{
    // The range ends at 291,000, inside the clip, so only the injected readers can cut it short.
    Json window = request("read-window", "00001.m2ts", 1000, 290'000);
    window["max_seconds"] = 3;
    int calls = 0;
    // Each read takes two seconds of the injected clock; the deadline is looked at before each read.
    const auto slow = [&](int fd, char* buffer, std::size_t count, std::uint64_t offset) {
        clock_.advance(2s);
        return readPiece(fd, buffer, count, offset);
    };
    auto replies = probe(window, slow);
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[1]["elapsed"], 4.0);
    // Before the first read 0 seconds have passed, before the second 2, before the third 4, which
    // is over the limit of 3. Two pieces of 65536 bytes were read by then.
    EXPECT_EQ(withoutElapsed(replies[1]), readResult("timeout", 1000, 290'000, 2 * 65536));

    // The file ends early: a read of 0 bytes.
    calls = 0;
    const auto shortFile = [&](int fd, char* buffer, std::size_t count, std::uint64_t offset) -> ssize_t {
        // The first two calls read real pieces and the third reports the end, so 131,072 bytes
        // count.
        return ++calls > 2 ? 0 : readPiece(fd, buffer, count, offset);
    };
    replies = probe(request("read-window", "00001.m2ts", 1000, 290'000), shortFile);
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(withoutElapsed(replies[1]), readResult("short-read", 1000, 290'000, 2 * 65536));

    calls = 0;
    // The first call succeeds and each later one fails. The errno is set right before the return,
    // and the probe's reply is expected to carry it.
    const auto failing = [&](int fd, char* buffer, std::size_t count, std::uint64_t offset) -> ssize_t {
        if (++calls > 1) {
            errno = EIO;
            return -1;
        }
        return readPiece(fd, buffer, count, offset);
    };
    // 65536 bytes fit into one piece, so the second, failing call is never made: the probe does
    // not read on once it has what was asked for.
    replies = probe(request("read-range", "00001.m2ts", 0, 65536), failing);
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[1]["state"], "read");
    // Without the reset the first read of the next probe would already fail.
    calls = 0;
    replies = probe(request("read-window", "00001.m2ts", 0, 200'000), failing);
    ASSERT_EQ(replies.size(), 2U);
    // 200,000 bytes need four pieces. The second fails, so the reply keeps the count and the
    // digest of the first 65536 bytes.
    Json expected = readResult("error", 0, 200'000, 65536);
    expected["errno"] = EIO;
    expected["message"] = "Input/output error";
    EXPECT_EQ(withoutElapsed(replies[1]), expected);
}

} // namespace
} // namespace cvii::recovery_reader
