// The built tool against an engine listening in "recovery-access": the socket and peer checks, the request's
// size, the drive selection and the raw-access reply with its descriptor.
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Json.h"
#include "tests/drive/RecoveryReader/RecoveryFixture.h"
#include "tests/support/Sandbox.h"

namespace cvii::test {
namespace {

// Runs the built tool as a separate process against a listening socket and judges it by its exit
// status, the bytes it sends and the descriptors it passes. A test writes a drive world, listens,
// then calls serve, or the harness's run when it needs other arguments. The world's path reaches
// the tool through the CORVANE_DRIVE_WORLD variable, and the runtime's config.json names the
// wanted drive by the last word of its serial. Both files have to be in place before the tool
// starts, and they can be replaced between runs.
constexpr const char* kSerialDrive = R"([{"name":"sr0","serial":"HL-DT-ST KLMN1234","media":"present"}])";

class RecoveryReaderBinaryTest : public SandboxedTest {
protected:
    RecoveryReaderBinaryTest()
        : engine_(sandbox())
    {
        // KLMN1234 is the last word of the serial "HL-DT-ST KLMN1234", so a test that keeps this
        // configuration and uses kSerialDrive selects sr0. engine_ is already built here, and
        // configure needs its runtime folder.
        configure(R"({"optical_drive_serial":"KLMN1234"})");
    }

    void configure(const std::string& json) { sandbox().writeFile(engine_.runtime().string() + "/config.json", json); }
    // Keeps the path for environment(), so it has to run before serve; until then the variable is
    // passed with an empty value.
    void world(const std::string& drives) { world_ = writeDriveWorld(sandbox(), drives); }
    std::vector<std::string> environment() const { return {"CORVANE_DRIVE_WORLD=" + world_.string()}; }

    // Gives the tool one argument, the default socket path, so a test must have listened there
    // first. The harness does not send an empty request.
    EngineExchange serve(const std::string& request, const std::vector<std::string>& extra = {})
    {
        auto variables = environment();
        variables.insert(variables.end(), extra.begin(), extra.end());
        return engine_.run({engine_.socketPath().string()}, request, variables);
    }

    // A block node "sr0" in the world's "dev" folder for a loop device of a small image whose first bytes are
    // known.
    bool attachDisc()
    {
        if (!runsAsRoot()) {
            return false;
        }
        sandbox().makeFolder("tree");
        // The tree is empty because the raw-access test compares bytes with the image file;
        // nullopt leaves the volume unmounted.
        volume_ = LoopVolume::make(sandbox().path("tree"), sandbox().path("disc.img"), 8, std::nullopt);
        if (!volume_) {
            return false;
        }
        // The node carries the loop device's own number, so opening dev/sr0 reaches the image.
        makeBlockNode(sandbox().path("dev/sr0"), volume_->number());
        return true;
    }

    std::string devicePath(const char* name = "sr0") { return sandbox().path("dev").string() + "/" + name; }

    EngineHarness engine_;
    std::filesystem::path world_;
    // Null until attachDisc succeeds; held here so that the loop device stays attached for the
    // whole test.
    std::unique_ptr<LoopVolume> volume_;
};

// Spells the reply byte for byte, keys in alphabetical order and no line feed, because the tests
// compare raw bytes. The device goes in unescaped, so it must hold no quote or backslash; it is
// empty when no drive was selected.
std::string rawReply(const std::string& device, int error)
{
    return R"({"device":")" + device + R"(","errno":)" + std::to_string(error) + R"(,"read_only":true,"schema":1})";
}

TEST_F(RecoveryReaderBinaryTest, AnyOtherNumberOfArgumentsExitsWithStatus2WithoutConnecting)
{
    world(kSerialDrive);
    // The listener is up for both runs, so a missing connection comes from the argument count and
    // not from a missing socket.
    engine_.listen(engine_.socketPath());
    for (const auto& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{engine_.socketPath().string(), "extra"}}) {
        SCOPED_TRACE(arguments.size());
        const auto exchange = engine_.run(arguments, "{}", environment());
        EXPECT_EQ(exchange.status, 2);
        EXPECT_FALSE(exchange.connected);
    }
}

TEST_F(RecoveryReaderBinaryTest, SocketsThatFailTheChecksAreNeverConnectedTo)
{
    world(kSerialDrive);
    const std::string access = engine_.access().string() + "/";
    // 103 bytes in all is the longest path a socket address holds; 104 is refused.
    const auto named = [&](std::size_t length) {
        // Pads the file name until the whole path has the given length: with a 40-byte prefix,
        // named(103) adds 63 letters.
        return access + std::string(length - access.size(), 's');
    };
    // Leaves at least 14 bytes for the name at 103, and keeps the unsigned subtraction in named
    // from wrapping round.
    ASSERT_LT(access.size(), 90U);

    struct Case {
        std::string name;
        std::function<std::filesystem::path()> prepare; // makes what is at the path; listens where it should
        bool connects;
    };
    const Case cases[] = {
        {"a socket of the engine's",
         [&] {
             engine_.listen(engine_.socketPath("a.sock"));
             return engine_.socketPath("a.sock");
         },
         true},
        {"103 bytes",
         [&] {
             engine_.listen(named(103));
             return std::filesystem::path(named(103));
         },
         true},
        {"104 bytes",
         [&] {
             engine_.listen(named(104));
             return std::filesystem::path(named(104));
         },
         false},
        {"another folder",
         [&] {
             // This socket is listening and belongs to the same user, so the folder is what gets
             // it refused.
             sandbox().makeFolder("elsewhere");
             engine_.listen(sandbox().path("elsewhere/e.sock"));
             return sandbox().path("elsewhere/e.sock");
         },
         false},
        {"a regular file",
         [&] { return sandbox().writeFile(engine_.runtime().string() + "/recovery-access/file.sock", ""); },
         false},
        {"a link to the engine's socket",
         [&] {
             // The target is a socket like the one in the first case, so the refusal is down to
             // the link.
             engine_.listen(engine_.socketPath("real.sock"));
             return sandbox().makeSymlink(
                 engine_.runtime().string() + "/recovery-access/link.sock", engine_.socketPath("real.sock"));
         },
         false},
        {"another user's socket",
         [&] {
             // The owner changes after the socket is bound, so it is still listening. Without root
             // the chown is skipped and the socket stays this user's, which is why the expected
             // outcome then turns round.
             engine_.listen(engine_.socketPath("other.sock"));
             if (runsAsRoot()) {
                 EXPECT_EQ(::chown(engine_.socketPath("other.sock").c_str(), 65534, 65534), 0);
             }
             return engine_.socketPath("other.sock");
         },
         !runsAsRoot()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = c.prepare();
        const auto exchange = engine_.run({path.string()}, "{}", environment());
        // A refused socket still ends with status 0; status 2 is what a wrong argument count
        // gives.
        EXPECT_EQ(exchange.status, 0);
        EXPECT_EQ(exchange.connected, c.connects);
        if (c.connects) {
            // The serial matches, but no node was made in the dev folder, so the reply names no
            // device. It is enough to show that the request was read and answered.
            EXPECT_EQ(exchange.received, rawReply("", ENODEV));
        }
    }
}

TEST_F(RecoveryReaderBinaryTest, AnEngineRunningAsAnotherUserGetsNothing)
{
    if (!runsAsRoot()) {
        GTEST_SKIP() << "listening as another user needs root";
    }
    world(kSerialDrive);
    // The socket file itself belongs to this user, so the tool connects. On Linux the peer
    // credentials a client sees are those of the process at the time of listen(), and here they
    // are user 65534's.
    engine_.listen(engine_.socketPath(), 65534);
    const auto exchange = serve("{}");
    EXPECT_EQ(exchange.status, 0);
    EXPECT_TRUE(exchange.connected);
    EXPECT_EQ(exchange.received, "");
    EXPECT_TRUE(exchange.descriptors.empty());
}

TEST_F(RecoveryReaderBinaryTest, OneReceiveOfAtMost8191BytesIsTheRequest)
{
    // With no drives an accepted request gets the ENODEV reply and a rejected one gets silence, so
    // the two cannot be confused.
    world("[]");
    engine_.listen(engine_.socketPath());
    // 1 + 8189 + 1 = 8191 bytes, still one empty object. One more blank makes 8192 and pushes the
    // closing brace past the limit.
    const std::string whole = "{" + std::string(8189, ' ') + "}";
    const std::string longer = "{" + std::string(8190, ' ') + "}";
    EXPECT_EQ(serve(whole).received, rawReply("", ENODEV));
    // Only the first 8,191 bytes are taken, and they are not JSON.
    const auto cut = serve(longer);
    EXPECT_TRUE(cut.connected);
    EXPECT_EQ(cut.received, "");
    // The last two are valid JSON but not objects.
    for (const char* request : {"not json", "[1,2]", "\"text\""}) {
        SCOPED_TRACE(request);
        const auto exchange = serve(request);
        EXPECT_EQ(exchange.status, 0);
        EXPECT_EQ(exchange.received, "");
    }
    // An engine that hangs up without a request.
    const auto silent =
        engine_.run({engine_.socketPath().string()}, "", environment(), [](int socket, EngineExchange&) {
            ::shutdown(socket, SHUT_WR);
        });
    EXPECT_EQ(silent.status, 0);
    // SHUT_WR closes one direction, so a reply could still have arrived; the empty result means
    // the tool sent none.
    EXPECT_EQ(silent.received, "");
}

TEST_F(RecoveryReaderBinaryTest, RawAccessHandsOverTheDiscOpenedReadOnly)
{
    if (!attachDisc()) {
        GTEST_SKIP() << "loop devices and block nodes need root";
    }
    world(kSerialDrive);
    engine_.listen(engine_.socketPath());
    // A missing operation, the name "raw" and a number all lead to raw access.
    for (const char* request : {R"({})", R"({"operation":"raw"})", R"({"operation":7})"}) {
        SCOPED_TRACE(request);
        const auto exchange = serve(request);
        EXPECT_EQ(exchange.status, 0);
        // No line feed after this reply.
        EXPECT_EQ(exchange.received, rawReply(devicePath(), 0));
        // Stops the test here when it fails, because the next line indexes the vector.
        ASSERT_EQ(exchange.descriptors.size(), 1U);
        const int fd = exchange.descriptors[0].get();
        struct stat node{};
        ASSERT_EQ(::fstat(fd, &node), 0);
        EXPECT_TRUE(S_ISBLK(node.st_mode));
        // st_rdev is the device the node stands for; st_dev would be the filesystem that holds the
        // node.
        EXPECT_EQ(node.st_rdev, volume_->number());
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY); // NOLINT(cppcoreguidelines-pro-type-vararg)
        std::array<char, 4096> bytes{};
        // An ext4 superblock starts at byte 1024, so the compared bytes are more than the zeros of
        // an empty block.
        ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 1024), 4096);
        EXPECT_EQ(std::string(bytes.data(), bytes.size()), readBytes(volume_->image(), 1024, 4096));
        EXPECT_EQ(::write(fd, "x", 1), -1);
    }
}

TEST_F(RecoveryReaderBinaryTest, WithoutExactlyOneDriveHoldingADiscNothingIsOpened)
{
    engine_.listen(engine_.socketPath());
    struct Case {
        std::string name;
        // Written as it stands, so "" makes an empty config.json and not a missing one.
        std::string configuration;
        std::string drives;
    };
    const Case cases[] = {
        {"no configuration", "", kSerialDrive},
        {"a blank after the serial", R"({"optical_drive_serial":"KLMN1234 "})", kSerialDrive},
        {"a blank before the serial", R"({"optical_drive_serial":" KLMN1234"})", kSerialDrive},
        {"an empty serial", R"({"optical_drive_serial":""})", kSerialDrive},
        {"a serial that is no string", R"({"optical_drive_serial":1234})", kSerialDrive},
        {"only part of the last word", R"({"optical_drive_serial":"1234"})", kSerialDrive},
        {"two drives whose serials end in the same word",
         R"({"optical_drive_serial":"KLMN1234"})",
         R"([{"name":"sr0","serial":"A KLMN1234","media":"present"},
             {"name":"sr1","serial":"B KLMN1234","media":"present"}])"},
        {"no disc in the drive",
         R"({"optical_drive_serial":"KLMN1234"})",
         R"([{"name":"sr0","serial":"A KLMN1234","media":"empty"}])"},
        {"no whole-disk name",
         R"({"optical_drive_serial":"KLMN1234"})",
         R"([{"name":"sr","serial":"A KLMN1234","media":"present"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.configuration);
        world(c.drives);
        for (const char* name : {"sr0", "sr1", "sr"}) {
            // Something exists under each name, so the refusal cannot come from a missing entry.
            // Had one of these plain files been tried, the reply would carry its path, as in the
            // next test.
            sandbox().writeFile(std::string("dev/") + name, "");
        }
        for (const char* operation : {"raw", "rescue"}) {
            SCOPED_TRACE(operation);
            const auto exchange = serve(R"({"operation":")" + std::string(operation) + R"("})");
            EXPECT_EQ(exchange.received, rawReply("", ENODEV));
            EXPECT_TRUE(exchange.descriptors.empty());
        }
        // A range request reports the same condition with its own error line, ended by a line
        // feed, instead of the raw-access reply.
        const auto range = serve(R"({"operation":"read-range"})");
        EXPECT_EQ(
            range.received,
            "{\"message\":\"Selected optical drive is unavailable or ambiguous\",\"state\":\"error\"}\n");
    }
}

TEST_F(RecoveryReaderBinaryTest, ADeviceThatIsNoBlockDeviceOrALinkIsNotOpened)
{
    world(kSerialDrive);
    engine_.listen(engine_.socketPath());
    struct Case {
        std::string name;
        std::function<void()> prepare;
        int error;
    };
    // ELOOP tells a refused link from a followed one: /dev/null is no block device either, so
    // following it would look like the ENODEV cases.
    const Case cases[] = {
        {"a regular file", [&] { sandbox().writeFile("dev/sr0", "not a disc"); }, ENODEV},
        {"a folder", [&] { sandbox().makeFolder("dev/sr0"); }, ENODEV},
        {"a link", [&] { sandbox().makeSymlink("dev/sr0", "/dev/null"); }, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a folder here. On the first pass nothing is there, which
        // is no error.
        std::filesystem::remove_all(sandbox().path("dev/sr0"));
        c.prepare();
        // "rescue" on a device that did not open answers as raw access does.
        for (const char* request : {R"({})", R"({"operation":"rescue"})"}) {
            const auto exchange = serve(request);
            // The drive was selected and only the opening failed, so the reply names the device,
            // unlike the replies for an unselected drive.
            EXPECT_EQ(exchange.received, rawReply(devicePath(), c.error));
            EXPECT_TRUE(exchange.descriptors.empty());
        }
    }
}

} // namespace
} // namespace cvii::test
