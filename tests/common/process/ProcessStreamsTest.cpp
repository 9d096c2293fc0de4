// A child's standard streams: captured output capped while both pipes drain, input fed through a pipe, and the
// Null / Inherit / Descriptor / MergeWithOutput kinds.
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "common/Process.h"
#include "common/UniqueFd.h"
#include "tests/common/process/ProcessTestSupport.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitScale.h"

namespace cvii {
namespace {

using test::captured;
using test::childSpec;
using test::programSpec;

// 1 << 20 is 1,048,576 bytes, many times what a pipe holds by default, so a child writing this
// much blocks until somebody reads.
constexpr std::size_t mebibyte = std::size_t{1} << 20U;

class ProcessStreamsTest : public test::SandboxedTest {};

// Bytes that differ along the way, so a lost or repeated chunk shows.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 alone repeats every 251 bytes; i / 4096 adds one more per 4096-byte block and
        // shifts the sequence. Byte 4096 is (28672 + 1) % 251 = 59, where the first term alone
        // would give 58.
        bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    }
    return bytes;
}

// A safety net for tests that would hang if the runner deadlocked: they fail instead.
ProcessSpec guarded(ProcessSpec spec)
{
    // A deadlocked run comes back after a minute with timedOut set and without success, which the
    // tests' expectations then catch. The limit replaces whatever the passed spec had.
    spec.timeLimit = std::chrono::seconds(60);
    spec.killGrace = std::chrono::milliseconds(100);
    return spec;
}

TEST_F(ProcessStreamsTest, CaptureKeepsAtMostTheLimitWhileBothPipesOverflow)
{
    // The child writes 1 MiB to standard error, then 1 MiB to standard output, then 1 MiB more to standard
    // error: a runner that does not drain both pipes at once deadlocks on it.
    auto spec = guarded(childSpec({"spew", std::to_string(mebibyte)}));
    // The two limits differ, so applying one stream's limit to the other would show in the sizes.
    spec.output = captured(1000);
    spec.error = captured(3000);
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->timedOut);
    // Success means the child got through all 3 MiB of its writes: bytes past a limit still have
    // to be read and dropped, or the child would block on a full pipe.
    EXPECT_TRUE(outcome->succeeded()) << outcome->status();
    EXPECT_EQ(outcome->output, std::string(1000, 'o'));
    // The second mebibyte on standard error is made of 'E', so 3000 times 'e' shows that the
    // beginning of a stream is kept, not its end.
    EXPECT_EQ(outcome->error, std::string(3000, 'e'));
    EXPECT_TRUE(outcome->outputTruncated);
    EXPECT_TRUE(outcome->errorTruncated);
}

TEST_F(ProcessStreamsTest, CaptureKeepsEverythingWithinTheLimit)
{
    auto spec = guarded(childSpec({"spew", std::to_string(mebibyte)}));
    spec.output = captured(mebibyte); // exactly what comes: not truncated
    // Standard error brings 2 MiB in all, half of this limit.
    spec.error = captured(4 * mebibyte);
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(outcome->output.size(), mebibyte);
    EXPECT_EQ(outcome->output, std::string(mebibyte, 'o'));
    EXPECT_EQ(outcome->error, std::string(mebibyte, 'e') + std::string(mebibyte, 'E'));
    EXPECT_FALSE(outcome->outputTruncated);
    EXPECT_FALSE(outcome->errorTruncated);
}

TEST_F(ProcessStreamsTest, ZeroLimitKeepsNothingButNotesIt)
{
    // With 10 as the size, 10 bytes reach standard output and 20 standard error, each of them over
    // a limit of 0.
    auto spec = guarded(childSpec({"spew", "10"}));
    spec.output = captured(0);
    spec.error = captured(0);
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->output, "");
    EXPECT_EQ(outcome->error, "");
    EXPECT_TRUE(outcome->outputTruncated);
    EXPECT_TRUE(outcome->errorTruncated);

    // Nothing written: nothing truncated.
    spec = childSpec({"exit", "0"});
    // The same limit of 0 as above: the flag depends on bytes having been dropped, not on the
    // limit itself.
    spec.output = captured(0);
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->outputTruncated);
}

TEST_F(ProcessStreamsTest, InputLargerThanAPipeIsEchoedBack)
{
    // 1,060,921 bytes. cat writes back while it is still reading, so the runner has to feed and
    // drain in turns: writing all the input first would leave both sides blocked on full pipes.
    const std::string bytes = patterned(mebibyte + 12345);
    auto spec = guarded(programSpec("/bin/cat"));
    spec.input.kind = ProcessInput::Kind::Bytes;
    spec.input.bytes = bytes;
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->timedOut);
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(outcome->output.size(), bytes.size());
    // A plain == under EXPECT_TRUE keeps a mismatch from printing a megabyte of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(outcome->output == bytes);
    EXPECT_EQ(outcome->error, "");
}

TEST_F(ProcessStreamsTest, EmptyInputIsAnImmediateEndOfFile)
{
    auto spec = guarded(programSpec("/bin/cat"));
    // The bytes stay empty. cat ends only at end of file, so the pipe's write end must be closed
    // even though there was nothing to write.
    spec.input.kind = ProcessInput::Kind::Bytes;
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(outcome->output, "");
}

TEST_F(ProcessStreamsTest, ChildThatStopsReadingDoesNotRaiseSigpipeHere)
{
    // SIGPIPE at its default (fatal) disposition in this process: the runner must not let it fire.
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL; // NOLINT(cppcoreguidelines-pro-type-union-access)
    struct sigaction previous{};
    ::sigaction(SIGPIPE, &byDefault, &previous);
    // Given a null new set, pthread_sigmask changes nothing and only reports this thread's mask,
    // whatever its first argument says.
    sigset_t maskBefore;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);

    auto spec = guarded(childSpec({"close-input", "100"}));
    spec.input.kind = ProcessInput::Kind::Bytes;
    // 4 MiB cannot fit in the pipe, so the runner still has input to write when the reader goes
    // away. That write fails with EPIPE and raises SIGPIPE, which at this disposition would end
    // the whole test process.
    spec.input.bytes = patterned(4 * mebibyte);
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->succeeded()) << outcome->status();

    // This child exits without taking its input. The broken pipe must not turn into an error of
    // runProcess: the child's own status 3 has to come through.
    spec = guarded(childSpec({"exit", "3"}));
    spec.input.kind = ProcessInput::Kind::Bytes;
    spec.input.bytes = patterned(4 * mebibyte);
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->status(), 3);

    // A SIGPIPE raised while blocked stays pending and would strike once unblocked, so blocking
    // the signal is not enough: it must also be consumed before the old mask returns.
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
    sigset_t maskAfter;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
    EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE)) << "the mask was not restored";
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(ProcessStreamsTest, BackgroundGrandchildHoldingThePipesDoesNotHoldTheRunner)
{
    // The shell ends at once; the sleep it leaves behind keeps both pipes open for 30 s. Output is collected
    // until the child ends, not until every holder of the pipe has gone.
    auto spec = guarded(programSpec(sandbox().writeScript("leave.sh", "sleep 30 &\necho $!\necho done >&2\n")));
    const auto start = std::chrono::steady_clock::now();
    auto outcome = runProcess(spec);
    const auto took = test::since(start);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->timedOut);
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(outcome->error, "done\n");
    // The bound starts from 10 s, well under the 30 s for which the sleep holds the pipes, so
    // waiting for end of file on them would show.
    EXPECT_LT(took, cvii::test::patience(std::chrono::seconds(10)));
    const pid_t grandchild = std::stoi(outcome->output);
    // The pid goes to kill next, where 0 would mean this process's own group, -1 every process it
    // may signal, and 1 is init.
    ASSERT_GT(grandchild, 1);
    ::kill(grandchild, SIGKILL);
}

TEST_F(ProcessStreamsTest, NullInputAndOutput)
{
    auto spec = guarded(programSpec("/bin/cat"));
    auto outcome = runProcess(spec); // input Null by default
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(outcome->output, "");

    spec = childSpec({"both"});
    // Only the kind changes; the limit from captured() stays at 16 MiB, so the empty results below
    // come from Null and not from a cap.
    spec.output.kind = ProcessOutput::Kind::Null;
    spec.error.kind = ProcessOutput::Kind::Null;
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(outcome->output, "");
    EXPECT_EQ(outcome->error, "");
}

TEST_F(ProcessStreamsTest, StandardErrorMergedIntoCapturedOutput)
{
    auto spec = childSpec({"both"});
    spec.error.kind = ProcessOutput::Kind::MergeWithOutput;
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The order in which the child wrote survives only because both streams share one pipe; two
    // pipes read separately would not preserve it.
    EXPECT_EQ(outcome->output, "out1\nerr\nout2\n");
    EXPECT_EQ(outcome->error, "");
    EXPECT_FALSE(outcome->errorTruncated);

    // Capped together by output's limit.
    spec = guarded(childSpec({"spew", std::to_string(mebibyte)}));
    spec.output = captured(10);
    spec.error.kind = ProcessOutput::Kind::MergeWithOutput;
    spec.error.limit = 5; // ignored: merged
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The child writes to standard error first, so the 10 bytes kept from the shared stream are
    // all 'e'. The truncation is then noted for output alone.
    EXPECT_EQ(outcome->output, std::string(10, 'e'));
    EXPECT_TRUE(outcome->outputTruncated);
    EXPECT_FALSE(outcome->errorTruncated);
}

TEST_F(ProcessStreamsTest, OutputIntoADescriptor)
{
    const auto path = sandbox().path("out.txt");
    // Close-on-exec applies to this descriptor number, not to the duplicate that becomes the
    // child's standard stream.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)); // NOLINT
    ASSERT_TRUE(file.valid());

    auto spec = childSpec({"both"});
    spec.output.kind = ProcessOutput::Kind::Descriptor;
    // The spec borrows the descriptor: `file` keeps ownership and must stay open until runProcess
    // returns.
    spec.output.descriptor = file.get();
    // Merging follows output wherever it goes, here into the file. The three lines come out in
    // order and whole, with neither stream overwriting the other.
    spec.error.kind = ProcessOutput::Kind::MergeWithOutput;
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(outcome->output, "");
    EXPECT_EQ(test::Sandbox::readFile(path), "out1\nerr\nout2\n");
    EXPECT_NE(::fcntl(file.get(), F_GETFD), -1) << "the caller's descriptor stays open"; // NOLINT

    // Standard error alone into the file; standard output still captured.
    const auto errors = sandbox().path("err.txt");
    UniqueFd errorFile(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)); // NOLINT
    ASSERT_TRUE(errorFile.valid());
    // A fresh spec drops the Descriptor and MergeWithOutput kinds set above and captures both
    // streams again.
    spec = childSpec({"both"});
    spec.error.kind = ProcessOutput::Kind::Descriptor;
    spec.error.descriptor = errorFile.get();
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->output, "out1\nout2\n");
    EXPECT_EQ(test::Sandbox::readFile(errors), "err\n");
}

TEST_F(ProcessStreamsTest, InputFromADescriptor)
{
    const std::string bytes = patterned(300'000);
    const auto path = sandbox().writeFile("in.bin", bytes);
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); // NOLINT(cppcoreguidelines-pro-type-vararg)
    ASSERT_TRUE(file.valid());
    auto spec = guarded(programSpec("/bin/cat"));
    spec.input.kind = ProcessInput::Kind::Descriptor;
    spec.input.descriptor = file.get();
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->output == bytes);
    EXPECT_NE(::fcntl(file.get(), F_GETFD), -1) << "the caller's descriptor stays open"; // NOLINT
}

// Swaps one of this process's standard descriptors for a file for the length of a test.
class StandardDescriptorSwap {
public:
    // The copy of the original descriptor is made before anything is replaced. It is numbered 3 or
    // higher, clear of the standard streams, and is close-on-exec so that children do not receive
    // it.
    StandardDescriptorSwap(int target, const std::filesystem::path& path, int flags)
        : target_(target)
        , saved_(::fcntl(target, F_DUPFD_CLOEXEC, 3)) // NOLINT(cppcoreguidelines-pro-type-vararg)
    {
        // Text still buffered for the real standard output must leave now, or it would be written
        // into the file after the swap.
        std::fflush(stdout);
        UniqueFd file(::open(path.c_str(), flags | O_CLOEXEC, 0644)); // NOLINT(cppcoreguidelines-pro-type-vararg)
        // dup2 runs only if both the copy and the file are valid, so a failure leaves the target
        // untouched. The descriptor dup2 makes is not close-on-exec, so a child can inherit it,
        // and it stays open when `file` closes here.
        ok_ = saved_.valid() && file.valid() && ::dup2(file.get(), target) == target;
    }
    ~StandardDescriptorSwap()
    {
        if (saved_.valid()) {
            ::dup2(saved_.get(), target_);
        }
    }
    // A copy would restore the target a second time.
    StandardDescriptorSwap(const StandardDescriptorSwap&) = delete;
    StandardDescriptorSwap& operator=(const StandardDescriptorSwap&) = delete;
    bool ok() const { return ok_; }

private:
    int target_;
    UniqueFd saved_;
    bool ok_ = false;
};

TEST_F(ProcessStreamsTest, InheritedStreams)
{
    const auto input = sandbox().writeFile("stdin.txt", "from our standard input\n");
    const auto output = sandbox().path("stdout.txt");
    // The outcomes live outside the block so that they are checked after the swaps are undone; a
    // failure message printed inside it would land in stdout.txt.
    std::optional<Result<ProcessOutcome>> catOutcome;
    std::optional<Result<ProcessOutcome>> bothOutcome;
    {
        StandardDescriptorSwap in(STDIN_FILENO, input, O_RDONLY);
        StandardDescriptorSwap out(STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_TRUE(in.ok() && out.ok());

        auto spec = guarded(programSpec("/bin/cat"));
        spec.input.kind = ProcessInput::Kind::Inherit;
        catOutcome = runProcess(spec);

        spec = guarded(childSpec({"both"}));
        spec.output.kind = ProcessOutput::Kind::Inherit;
        spec.error.kind = ProcessOutput::Kind::MergeWithOutput;
        bothOutcome = runProcess(spec);
    }
    ASSERT_TRUE(*catOutcome) << (*catOutcome).error().message;
    EXPECT_EQ((*catOutcome)->output, "from our standard input\n");
    ASSERT_TRUE(*bothOutcome) << (*bothOutcome).error().message;
    EXPECT_EQ((*bothOutcome)->output, "");
    EXPECT_EQ(test::Sandbox::readFile(output), "out1\nerr\nout2\n");
}

TEST_F(ProcessStreamsTest, ManyChildrenAtOnceFromManyThreads)
{
    // Concurrent starts must not hand one child another's pipe ends (it would hold them open, and a child's
    // input would never see its end).
    constexpr int threads = 8;
    std::vector<std::thread> workers;
    // Each thread writes its own element. These are separate objects, unlike the packed bits of
    // std::vector<bool>, so no lock is needed.
    std::array<bool, threads> good{};
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it; `good` can be a reference because the
        // threads are joined before it goes away.
        workers.emplace_back([t, &good] {
            bool allGood = true;
            for (int round = 0; round < 4; ++round) {
                // Each run has its own size, from 200,000 to 207,003 bytes, so output that reached
                // the wrong thread cannot compare equal.
                const std::string bytes = patterned(200'000 + static_cast<std::size_t>(t * 1000 + round));
                auto spec = guarded(programSpec("/bin/cat"));
                spec.input.kind = ProcessInput::Kind::Bytes;
                spec.input.bytes = bytes;
                auto outcome = runProcess(spec);
                // One bad round keeps the flag false for good, and the outcome is dereferenced
                // only after it is known to hold a value.
                allGood = allGood && outcome && outcome->succeeded() && !outcome->timedOut && outcome->output == bytes;
            }
            good.at(static_cast<std::size_t>(t)) = allGood;
        });
    }
    // Joining first makes the threads' writes to `good` visible to the checks below.
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_TRUE(good.at(static_cast<std::size_t>(t))) << "thread " << t;
    }
}

} // namespace
} // namespace cvii
