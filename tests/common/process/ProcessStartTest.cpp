// Starting children: exit statuses and signals as the kernel reports them, failures to start as Errors, and what
// a child starts with (arguments, environment, working folder, process group, signals, descriptors).
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Process.h"
#include "tests/common/process/ProcessTestSupport.h"
#include "tests/support/Sandbox.h"

namespace cvii {
namespace {

using test::childSpec;
using test::programSpec;

class ProcessStartTest : public test::SandboxedTest {};

TEST_F(ProcessStartTest, ExitStatusesPassThroughUnchanged)
{
    // The list takes in values that shells give a meaning of their own: 126 and 127 for a command
    // that could not be run, 128 and up for signals. A child that exits with one of them must
    // still read as Exited. 255 is the highest status an exit can carry.
    for (const int status : {0, 1, 2, 22, 23, 24, 125, 126, 127, 128, 255}) {
        auto outcome = runProcess(childSpec({"exit", std::to_string(status)}));
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Exited) << status;
        EXPECT_EQ(outcome->exitStatus, status);
        EXPECT_EQ(outcome->status(), status);
        EXPECT_EQ(outcome->succeeded(), status == 0);
        EXPECT_FALSE(outcome->timedOut);
    }
}

TEST_F(ProcessStartTest, ScriptExitStatusPassesThrough)
{
    const auto script = sandbox().writeScript("exits.sh", "echo hello\nexit 23\n");
    auto outcome = runProcess(programSpec(script));
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The ending tells this 23 apart from signal 23; the number by itself would not.
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Exited);
    EXPECT_EQ(outcome->status(), 23);
    EXPECT_EQ(outcome->output, "hello\n");
}

TEST_F(ProcessStartTest, SignalStatusIs128PlusTheSignalNeverAMeaningfulStatus)
{
    // Linux's SIGTTOU (22) and SIGURG (23) cannot end a process (stop / ignore by default; see
    // ChildProcessTest.StopSignalLeavesTheChildRunning), so the mapping itself is checked here, and with real
    // children for SIGXCPU (24), SIGKILL and SIGTERM below.
    ProcessOutcome signalled;
    // Filled in by hand with no child behind it, as status() and succeeded() can be worked out
    // from the fields alone.
    signalled.ending = ProcessOutcome::Ending::Signalled;
    signalled.signal = SIGTTOU;
    // Signal numbers can differ between platforms; this pins the one from which the next value is
    // derived.
    EXPECT_EQ(SIGTTOU, 22);
    // 128 + 22 = 150, and likewise 128 + 23 = 151 for SIGURG, so neither is confused with a plain
    // exit status of 22 or 23.
    EXPECT_EQ(signalled.status(), 150);
    signalled.signal = SIGURG;
    EXPECT_EQ(signalled.status(), 151);
    EXPECT_FALSE(signalled.succeeded());
    signalled.signal = 0;
    EXPECT_FALSE(signalled.succeeded()) << "a Signalled ending never reads as success";
}

TEST_F(ProcessStartTest, ChildKilledBySignalReportsSignalled)
{
    struct Case {
        int signal;
        int status;
    };
    // The expected statuses are 128 plus the signal's number: 24 gives 152, 9 gives 137 and 15
    // gives 143.
    for (const Case& c : {Case{SIGXCPU, 152}, Case{SIGKILL, 137}, Case{SIGTERM, 143}}) {
        auto spec = childSpec({"raise", std::to_string(c.signal)});
        spec.workingDirectory = sandbox().root(); // should a core file appear regardless, it lands in the sandbox
        auto outcome = runProcess(spec);
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Signalled) << c.signal;
        EXPECT_EQ(outcome->signal, c.signal);
        EXPECT_EQ(outcome->status(), c.status);
        // 24 is SIGXCPU's bare number, which must not surface as if the child had exited with it.
        EXPECT_NE(outcome->status(), 24);
        EXPECT_FALSE(outcome->succeeded());
    }
}

TEST_F(ProcessStartTest, ShellKillingItselfReportsSignalled)
{
    // $$ is the shell's own pid, so the script dies on its first line and exit 0 is not reached. A
    // reported success would mean the signal had been missed.
    const auto script = sandbox().writeScript("suicide.sh", "kill -KILL $$\nexit 0\n");
    auto outcome = runProcess(programSpec(script));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Signalled);
    EXPECT_EQ(outcome->signal, SIGKILL);
    EXPECT_EQ(outcome->status(), 137);
}

// Every failure to start is an Error with the errno, never exit status 127, and leaves no child behind.
struct CannotStartCase {
    const char* name;
    // Builds the spec inside the running test, because this static table is set up before a
    // fixture, and so its sandbox, exists. The lambdas capture nothing and therefore convert to a
    // plain function pointer.
    ProcessSpec (*spec)(const test::Sandbox& sandbox);
    // The errno that the Error's code must equal.
    int code;
    const char* mentions = nullptr; // besides the program's name, the message names this
};

// The first field becomes part of the test's name, so it has to be unique here and made of
// letters, digits and underscores.
const CannotStartCase kCannotStartCases[] = {
    {"MissingExecutable", [](const test::Sandbox& s) { return programSpec(s.path("missing-program")); }, ENOENT},
    {"MissingFolderOnTheWay", [](const test::Sandbox& s) { return programSpec(s.path("no-folder/program")); }, ENOENT},
    {"FileWithoutExecutePermission",
     [](const test::Sandbox& s) { return programSpec(s.writeFile("plain.sh", "#!/bin/sh\nexit 0\n", 0644)); },
     EACCES},
    {"Folder", [](const test::Sandbox& s) { return programSpec(s.makeFolder("a-folder")); }, EACCES},
    // No shell fallback: posix_spawn (unlike posix_spawnp) reports ENOEXEC.
    {"ExecutableThatIsNeitherProgramNorScript",
     [](const test::Sandbox& s) { return programSpec(s.writeFile("text", "just some words\n", 0755)); },
     ENOEXEC},
    {"ScriptWithMissingInterpreter",
     [](const test::Sandbox& s) {
         // The script exists and is executable; ENOENT is the kernel's answer about the
         // interpreter named on its first line.
         return programSpec(s.writeFile("orphan.sh", "#!/no/such/interpreter\nexit 0\n", 0755));
     },
     ENOENT},
    {"MissingWorkingFolder",
     [](const test::Sandbox& s) {
         auto spec = childSpec({"exit", "0"});
         // ENOENT could equally be about the program, which does exist here, so this case also
         // requires the message to speak of the working folder.
         spec.workingDirectory = s.path("not-there");
         return spec;
     },
     ENOENT,
     "working folder"},
    {"WorkingFolderThatIsAFile",
     [](const test::Sandbox& s) {
         auto spec = childSpec({"exit", "0"});
         spec.workingDirectory = s.writeFile("a-file", "x");
         return spec;
     },
     ENOTDIR},
    {"RelativeExecutable", [](const test::Sandbox&) { return programSpec("bin/sh"); }, EINVAL},
    {"NegativeInputDescriptor",
     [](const test::Sandbox&) {
         auto spec = childSpec({"exit", "0"});
         spec.input.kind = ProcessInput::Kind::Descriptor;
         spec.input.descriptor = -1;
         return spec;
     },
     EBADF},
    {"ErrorDescriptorThatIsNotOpen",
     [](const test::Sandbox&) {
         auto spec = childSpec({"exit", "0"});
         spec.error.kind = ProcessOutput::Kind::Descriptor;
         // A number far above those a test process normally has open. The bad descriptor must stop
         // the start itself, not leave a child running without its standard error.
         spec.error.descriptor = 1'000'000;
         return spec;
     },
     EBADF},
    {"OutputMergedWithItself",
     [](const test::Sandbox&) {
         auto spec = childSpec({"exit", "0"});
         // Merging sends a stream wherever standard output goes, which is circular for standard
         // output itself.
         spec.output.kind = ProcessOutput::Kind::MergeWithOutput;
         return spec;
     },
     EINVAL},
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one SandboxedTest already has.
class CannotStartTest
    : public test::SandboxedTest
    , public ::testing::WithParamInterface<CannotStartCase> {};

TEST_P(CannotStartTest, IsAnErrorWithTheErrnoAndLeavesNoChild)
{
    const CannotStartCase& c = GetParam();
    // One spec is started twice, through runProcess and then through ChildProcess::start, and both
    // must report the same errno.
    const ProcessSpec spec = c.spec(sandbox());

    auto outcome = runProcess(spec);
    ASSERT_FALSE(outcome) << "started, status " << outcome->status();
    EXPECT_EQ(outcome.error().domain, "POSIX");
    EXPECT_EQ(outcome.error().code, c.code) << outcome.error().message;
    EXPECT_NE(outcome.error().message.find(spec.executable.filename().string()), std::string::npos)
        << outcome.error().message;
    if (c.mentions != nullptr) {
        EXPECT_NE(outcome.error().message.find(c.mentions), std::string::npos) << outcome.error().message;
    }

    auto child = ChildProcess::start(spec);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().code, c.code);

    errno = 0;
    // With -1 waitpid asks about whichever children this process has. A result of 0 would mean one
    // is still running, and a positive pid one that had ended unreaped. The check also relies on
    // earlier tests in the same process having left no children.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left behind";
    EXPECT_EQ(errno, ECHILD);
}

// The last argument names the instances after their cases, as in
// Process/CannotStartTest.IsAnErrorWithTheErrnoAndLeavesNoChild/Folder, where gtest would
// otherwise number them.
INSTANTIATE_TEST_SUITE_P(
    Process,
    CannotStartTest,
    ::testing::ValuesIn(kCannotStartCases),
    [](const ::testing::TestParamInfo<CannotStartCase>& param) { return std::string(param.param.name); });

TEST_F(ProcessStartTest, ArgumentsAndProgramName)
{
    // The brackets make the empty argument and the inner space visible in the output. "*" must
    // arrive as it is, which shows that no shell expands the arguments on their way to the script.
    const auto script = sandbox().writeScript("args.sh", "for a in \"$0\" \"$@\"; do echo \"[$a]\"; done\n");
    auto outcome = runProcess(programSpec(script, {"one", "two words", "", "*"}));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->output, "[" + script.string() + "]\n[one]\n[two words]\n[]\n[*]\n");

    auto spec = childSpec({"argv0"});
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // Without a programName the child's argv[0] is the executable's full path.
    EXPECT_EQ(outcome->output, test::childProgram().string() + "\n");

    // Changes what the child sees as argv[0], while the executable that runs stays the same.
    spec.programName = "chosen-name";
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->output, "chosen-name\n");
}

TEST_F(ProcessStartTest, EnvironmentInheritedWhenAbsent)
{
    // Set in this process, the mark can reach the child only by inheritance. It is removed right
    // after the run, ahead of the checks on the outcome, so that a failure does not leave it for
    // later tests.
    ASSERT_EQ(::setenv("CVII_PROCESS_TEST_MARK", "inherited value", 1), 0);
    auto outcome = runProcess(childSpec({"environ"}));
    ::unsetenv("CVII_PROCESS_TEST_MARK");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_NE(outcome->output.find("CVII_PROCESS_TEST_MARK=inherited value\n"), std::string::npos);
}

TEST_F(ProcessStartTest, EnvironmentExactlyAsGiven)
{
    ASSERT_EQ(::setenv("CVII_PROCESS_TEST_MARK", "must not appear", 1), 0);
    auto spec = childSpec({"environ"});
    // A given environment replaces ours and nothing is merged in. The comparison below covers the
    // whole output, so the order and the empty value of EMPTY count too.
    spec.environment = std::vector<std::string>{"ALPHA=1", "BETA=two words", "EMPTY=", "LANG=C"};
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->output, "ALPHA=1\nBETA=two words\nEMPTY=\nLANG=C\n");

    // An empty list differs from an absent one: here the child gets no variables, whereas without
    // a list it would inherit ours, mark included.
    spec.environment = std::vector<std::string>{};
    outcome = runProcess(spec);
    ::unsetenv("CVII_PROCESS_TEST_MARK");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->output, "");
}

TEST_F(ProcessStartTest, WorkingFolder)
{
    // The space shows that the path is passed on whole and not split into words.
    const auto folder = sandbox().makeFolder("work place");
    auto spec = childSpec({"cwd"});
    spec.workingDirectory = folder;
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->output, folder.string() + "\n");

    // With no working folder set, the child starts in the test's own current folder.
    spec.workingDirectory.reset();
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->output, std::filesystem::current_path().string() + "\n");
}

TEST_F(ProcessStartTest, OwnProcessGroupOrOurs)
{
    auto spec = childSpec({"pgid"});
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The output is two numbers with a space between them; the second is the process group, and
    // for a group's leader it equals the first, its pid.
    const auto space = outcome->output.find(' ');
    ASSERT_NE(space, std::string::npos);
    // The newline is added because the second half still ends in the one the child printed.
    EXPECT_EQ(outcome->output.substr(0, space) + "\n", outcome->output.substr(space + 1)) << "leads its own group";

    spec.ownProcessGroup = false;
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // Without a group of its own the child stays in ours, which getpgid(0) returns.
    EXPECT_EQ(outcome->output.substr(outcome->output.find(' ') + 1), std::to_string(::getpgid(0)) + "\n");
}

TEST_F(ProcessStartTest, SignalMaskAndIgnoredSignalsAreNotInherited)
{
    // This thread blocks and this process ignores signals a child must get back at their defaults.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGCHLD);
    sigset_t previousMask;
    // A blocked mask and ignored signals both survive fork and exec, so a child would start with
    // them unless they were reset on the way. The mask belongs to this thread, the ignored signals
    // to the whole process; the old settings are kept so that both can be restored before the
    // checks.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN; // NOLINT(cppcoreguidelines-pro-type-union-access)
    struct sigaction previousPipe{};
    struct sigaction previousHangup{};
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
    ::sigaction(SIGHUP, &ignore, &previousHangup);

    auto outcome = runProcess(childSpec({"signals"}));

    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::sigaction(SIGHUP, &previousHangup, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // Nothing after either colon means that no signal is left blocked or ignored in the child.
    EXPECT_EQ(outcome->output, "blocked:\nignored:\n");
}

TEST_F(ProcessStartTest, OnlyStandardDescriptorsReachTheChild)
{
    // Descriptors of ours that are not close-on-exec (as a careless library might leave) must not leak either.
    const int leaky = ::open("/dev/null", O_RDONLY); // NOLINT(cppcoreguidelines-pro-type-vararg)
    ASSERT_GE(leaky, 0);
    std::array<int, 2> leakyPipe{-1, -1};
    ASSERT_EQ(::pipe(leakyPipe.data()), 0);

    auto spec = childSpec({"fds"});
    // With input to feed and output to collect, the runner has descriptors of its own open as
    // well, and those must not appear in the child's list either.
    spec.input.kind = ProcessInput::Kind::Bytes;
    spec.input.bytes = "ignored input";
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->output, "0\n1\n2\n");

    // With every stream at /dev/null, and through a shell.
    const auto script = sandbox().writeScript("fds.sh", "exec ls /proc/self/fd > \"$1\"\n");
    auto quiet = programSpec(script, {sandbox().path("listing").string()});
    // With its output discarded the listing cannot come back through the outcome, so the script
    // writes it to the file given as $1.
    quiet.output.kind = ProcessOutput::Kind::Null;
    quiet.error.kind = ProcessOutput::Kind::Null;
    outcome = runProcess(quiet);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->succeeded());
    // ls has its listing's folder open as 3; the redirection's file is its standard output.
    EXPECT_EQ(test::Sandbox::readFile(sandbox().path("listing")), "0\n1\n2\n3\n");

    ::close(leaky);
    ::close(leakyPipe[0]);
    ::close(leakyPipe[1]);
}

} // namespace
} // namespace cvii
