#include "tests/drive/RecoveryReader/RecoveryFixture.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/WaitScale.h"

namespace cvii::test {

namespace {

// Reports a failure to the test itself, so callers only have to stop. Error output is merged into
// the captured output, which puts a program's own message into the failure text.
bool runProgram(
    const std::filesystem::path& program, const std::vector<std::string>& arguments, std::string* out = nullptr)
{
    ProcessSpec spec;
    spec.executable = program;
    spec.arguments = arguments;
    spec.output = ProcessOutput{ProcessOutput::Kind::Capture, 65536, -1};
    spec.error = ProcessOutput{ProcessOutput::Kind::MergeWithOutput, 0, -1};
    spec.timeLimit = std::chrono::seconds(60);
    const auto outcome = runProcess(spec);
    if (!outcome || !outcome->succeeded()) {
        ADD_FAILURE() << program << " failed: " << (outcome ? outcome->output : outcome.error().message);
        return false;
    }
    if (out != nullptr) {
        *out = outcome->output;
    }
    return true;
}

} // namespace

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

// Each step records what it made as soon as it exists, so returning null half way lets the
// destructor undo just the steps that were done.
std::unique_ptr<LoopVolume> LoopVolume::make(
    const std::filesystem::path& tree,
    const std::filesystem::path& image,
    unsigned megabytes,
    const std::optional<std::filesystem::path>& mountPoint)
{
    std::unique_ptr<LoopVolume> volume(new LoopVolume());
    volume->image_ = image;
    // No journal and no lazy initialisation: nothing is written behind the image's back once it is attached.
    if (!runProgram(
            "/usr/sbin/mkfs.ext4",
            {"-q",
             "-F",
             "-O",
             "^has_journal",
             "-E",
             "lazy_itable_init=0,lazy_journal_init=0",
             "-b",
             "4096",
             "-d",
             tree.string(),
             image.string(),
             std::to_string(megabytes) + "M"})) {
        return nullptr;
    }
    std::string device;
    if (!runProgram("/usr/sbin/losetup", {"--find", "--show", "--read-only", image.string()}, &device)) {
        return nullptr;
    }
    // losetup prints the device name with a newline, which would otherwise become part of the
    // path.
    while (!device.empty() && device.back() == '\n') {
        device.pop_back();
    }
    // Stored before the node is checked, so a failed check still detaches the device.
    volume->device_ = device;
    struct stat node{};
    if (::stat(device.c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) {
        ADD_FAILURE() << device << " is no block device";
        return nullptr;
    }
    // st_rdev is the number of the device that the node stands for; st_dev would name the file
    // system that holds the node.
    volume->number_ = node.st_rdev;
    if (mountPoint) {
        std::filesystem::create_directories(*mountPoint);
        if (!runProgram("/usr/bin/mount", {"-t", "ext4", "-o", "ro", device, mountPoint->string()})) {
            return nullptr;
        }
        // Set only after a successful mount, or the destructor would try to unmount a folder that
        // is not mounted.
        volume->mountPoint_ = mountPoint;
    }
    return volume;
}

// Unmounts before detaching, because a mounted file system keeps the loop device in use. A failed
// unmount is recorded as a test failure but does not stop the detach.
LoopVolume::~LoopVolume()
{
    if (mountPoint_) {
        static_cast<void>(runProgram("/usr/bin/umount", {mountPoint_->string()}));
    }
    if (!device_.empty()) {
        static_cast<void>(runProgram("/usr/sbin/losetup", {"--detach", device_.string()}));
    }
}

void makeBlockNode(const std::filesystem::path& path, dev_t number)
{
    std::filesystem::create_directories(path.parent_path());
    std::error_code ignored;
    // mknod() fails if the path exists, so an older node goes first. That there was none is no
    // error.
    std::filesystem::remove(path, ignored);
    // A failed assertion only leaves this function; the caller goes on unless it checks for the
    // failure.
    ASSERT_EQ(::mknod(path.c_str(), S_IFBLK | 0600, number), 0) << std::strerror(errno);
}

std::filesystem::path writeDriveWorld(const Sandbox& sandbox, const std::string& drives)
{
    sandbox.makeFolder("dev");
    // The drives text goes in unescaped and must be a JSON array already.
    return sandbox.writeFile(
        "world.json",
        R"({"dev":")" + sandbox.path("dev").string() + R"(","log":")" + sandbox.path("tray.log").string() +
            R"(","drives":)" + drives + "}");
}

std::string readBytes(const std::filesystem::path& path, std::uint64_t offset, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // Cut to what was really read: a range past the end gives a shorter string, and a file that
    // cannot be opened gives an empty one, not zeros.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// A line that does not parse fails the test and is left out, so later values move up by one. An
// empty line counts as such a line, but the newline at the very end starts no new one.
std::vector<Json> jsonLines(std::string_view bytes)
{
    std::vector<Json> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        // Without a further newline, end is npos and substr() takes the whole rest; the break
        // below then stops before end + 1 would wrap to 0.
        const std::string_view line = bytes.substr(0, end);
        auto parsed = parseJson(line);
        EXPECT_TRUE(parsed.has_value()) << line;
        if (parsed) {
            lines.push_back(std::move(*parsed));
        }
        if (end == std::string_view::npos) {
            break;
        }
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

// A Unix socket address holds only about a hundred bytes, too few for the long folder name below
// the sandbox. A short link in /tmp leads to the same folder, so a socket bound through it appears
// in recovery-access.
EngineHarness::EngineHarness(const Sandbox& sandbox)
    : sandbox_(sandbox)
{
    runtime_ = sandbox.makeFolder("home/Library/Application Support/Corvane II/Runtime");
    sandbox.makeFolder("home/Library/Application Support/Corvane II/Runtime/recovery-access");
    std::string pattern = "/tmp/cvii-rr-XXXXXX";
    // mkdtemp() replaces the X characters in the string itself, so pattern holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no temporary folder";
        return;
    }
    linkFolder_ = pattern;
    access_ = linkFolder_ / "a";
    std::filesystem::create_directory_symlink(runtime_ / "recovery-access", access_);
}

EngineHarness::~EngineHarness()
{
    std::error_code ignored;
    if (!linkFolder_.empty()) {
        // remove_all() deletes the link but does not follow it, so the folder in the sandbox keeps
        // its contents.
        std::filesystem::remove_all(linkFolder_, ignored);
    }
}

std::filesystem::path EngineHarness::socketPath(std::string_view name) const
{
    return access_ / name;
}

void EngineHarness::listen(const std::filesystem::path& path, std::optional<uid_t> listenAs)
{
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener_.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Strictly less, because the copy below includes the terminating zero.
    ASSERT_LT(text.size(), sizeof(address.sun_path));
    std::memcpy(static_cast<char*>(address.sun_path), text.c_str(), text.size() + 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
        << std::strerror(errno);
    // The peer's credentials are those of whoever called listen().
    if (listenAs) {
        // This changes the user of the whole process and needs root. The bind is already done, so
        // the socket file still belongs to the original user.
        ASSERT_EQ(::seteuid(*listenAs), 0);
    }
    // The result is checked only after the switch back, so a failed listen() cannot leave the test
    // running as the other user.
    const int listened = ::listen(listener_.get(), 4);
    if (listenAs) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    ASSERT_EQ(listened, 0);
}

// Returns true once the text is somewhere in all that was received so far, even split over two
// reads, and false when the peer closes, a receive fails or 20 seconds run out.
bool EngineHarness::receiveUntil(int socket, EngineExchange& exchange, std::string_view text)
{
    const auto giveUp = test::deadlineIn(std::chrono::seconds(20));
    while (exchange.received.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        pollfd watch{socket, POLLIN, 0};
        // Short waits let the deadline be looked at again. An interrupted poll is simply repeated.
        if (::poll(&watch, 1, 100) <= 0) {
            continue;
        }
        std::array<char, 4096> bytes{};
        // Room for four descriptors in one message, aligned as the control header requires.
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 4)> control{};
        iovec part{bytes.data(), bytes.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // Descriptors arrive marked close-on-exec, so programs started later do not inherit them.
        const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (got <= 0) {
            return false;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                // cmsg_len counts the header too. With two descriptors, 8 bytes remain after
                // taking it off, and 8 / 4 gives 2.
                const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                    exchange.descriptors.emplace_back(fd);
                }
            }
        }
        exchange.received.append(bytes.data(), static_cast<std::size_t>(got));
    }
    return true;
}

// Starts the tool, waits for its connection if there is a listener, sends the request, lets the
// callback act, and then receives until the tool closes. Without a connection it goes straight to
// waiting for the end, and connected stays false.
EngineExchange EngineHarness::run(
    const std::vector<std::string>& arguments,
    const std::string& request,
    const std::vector<std::string>& environment,
    const std::function<void(int socket, EngineExchange&)>& during)
{
    EngineExchange exchange;
    ProcessSpec spec;
    spec.executable = CVII_RECOVERYREADER_BIN;
    spec.arguments = arguments;
    if (wrapper_) {
        spec.executable = *wrapper_;
        // The wrapper becomes the program and the tool its first argument, ahead of the tool's own
        // arguments.
        spec.arguments.insert(spec.arguments.begin(), CVII_RECOVERYREADER_BIN);
    }
    // HOME is the sandbox's home, below which the constructor made the Runtime folder.
    std::vector<std::string> variables{
        "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "HOME=" + sandbox_.path("home").string()};
    variables.insert(variables.end(), environment.begin(), environment.end());
    spec.environment = variables;
    auto started = ChildProcess::start(spec);
    if (!started) {
        ADD_FAILURE() << started.error().message;
        return exchange;
    }
    ChildProcess& tool = *started;
    // Set before the callback runs, so the pid can be used while the tool is alive; it goes back
    // to -1 once the end has been seen.
    toolPid_ = tool.pid();

    UniqueFd connection;
    if (listener_.valid()) {
        const auto giveUp = test::deadlineIn(std::chrono::seconds(20));
        for (;;) {
            pollfd watch{listener_.get(), POLLIN, 0};
            // Short waits alternate between a new connection and the tool's end, so a tool that
            // exits without connecting does not cost the full 20 seconds.
            if (::poll(&watch, 1, 50) > 0) {
                connection.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                break;
            }
            // Once the tool has ended, one last look decides.
            if (tool.waitUntil(std::chrono::steady_clock::now())) {
                // The tool may have connected and ended between the two checks. Its connection is
                // then still queued and is accepted here.
                if (::poll(&watch, 1, 0) > 0) {
                    connection.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                }
                break;
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the tool neither connected nor ended";
                break;
            }
        }
    }
    if (connection.valid()) {
        exchange.connected = true;
        if (!request.empty()) {
            // The tool may have closed already. MSG_NOSIGNAL turns that into an ignored error
            // where SIGPIPE would end the test program.
            static_cast<void>(::send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL));
        }
        if (during) {
            // Comes before the final receive, so the callback can still answer a tool that is
            // waiting for more.
            during(connection.get(), exchange);
        }
        // Until the tool closes its end.
        static_cast<void>(receiveUntil(connection.get(), exchange, std::string(1, '\0') + "\x01never"));
    }
    const auto outcome = tool.waitUntil(test::deadlineIn(std::chrono::seconds(30)));
    if (!outcome) {
        ADD_FAILURE() << "the tool did not end";
        return exchange;
    }
    exchange.status = outcome->status();
    toolPid_ = -1;
    return exchange;
}

} // namespace cvii::test
