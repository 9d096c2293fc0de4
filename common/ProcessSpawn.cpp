/*
 * Turns a ProcessSpec into the pieces a posix_spawn call takes. planStreams runs first and gathers
 * the descriptors in this process: sources for the child's streams, and the pipe ends kept here
 * for feeding input and reading captured output. planChildSide then writes that plan down as file
 * actions and attributes. The actions hold bare descriptor numbers, so the StreamPlan must stay
 * alive until the spawn has happened. argumentsOf and CStringVector prepare argument text as a
 * null-terminated pointer array, and spawnFailure words the error when the start fails.
 */
#include "common/internal/ProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvii::internal {

namespace {

// A descriptor the spawn plan can dup2 onto 0, 1 or 2 in any order: numbered 3 or above (so no dup2 onto a
// standard stream clobbers another one's source), close-on-exec (so it goes away in the child once used).
Result<UniqueFd> planned(UniqueFd fd, std::string_view what)
{
    // Returned as it is, so the caller must have made it close-on-exec already. The copy below is
    // for a process that runs with a standard stream closed: with 0 free, open() answers 0, and
    // F_DUPFD_CLOEXEC then gives the lowest free number from 3 up.
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy < 0) {
        return posixError(errno, what);
    }
    return UniqueFd(copy);
}

// Copies a descriptor that stays the caller's, even when it is already 3 or above. The copy is
// close-on-exec whatever the original's flag says. A number that is not open fails with EBADF,
// which planMerge relies on.
Result<UniqueFd> duplicated(int fd, std::string_view what)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy < 0) {
        return posixError(errno, what);
    }
    return UniqueFd(copy);
}

Result<UniqueFd> openNull()
{
    int fd = -1;
    do {
        // Opened for reading and writing so that the same helper serves standard input and both
        // outputs.
        fd = ::open("/dev/null", O_RDWR | O_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return posixError(errno, "cannot open /dev/null");
    }
    return planned(UniqueFd(fd), "cannot open /dev/null");
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A close-on-exec pipe whose end `ours` (the one this process keeps) is non-blocking; the child's end stays
// blocking, as programs expect of their standard streams.
Result<Pipe> makePipe(bool oursIsReadEnd)
{
    std::array<int, 2> fds{-1, -1};
    // The flag is set in the same call that makes the pipe, so a child started by another thread
    // in between cannot inherit an end. A stray copy of a write end would keep the reader from
    // seeing end of file.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return posixError(errno, "cannot make a pipe");
    }
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    UniqueFd& ours = oursIsReadEnd ? pipe.read : pipe.write;
    UniqueFd& theirs = oursIsReadEnd ? pipe.write : pipe.read;
    // The non-blocking flag belongs to the open file description, and the two ends of a pipe have
    // one each, so the child's end is not affected.
    const int flags = ::fcntl(ours.get(), F_GETFL); // NOLINT(cppcoreguidelines-pro-type-vararg)
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    if (flags < 0 || ::fcntl(ours.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return posixError(errno, "cannot make a pipe non-blocking");
    }
    // The end kept here needs no such move: it is never a dup2 source, and a dup2 over its number
    // happens in the child alone.
    auto theirsPlanned = planned(std::move(theirs), "cannot make a pipe");
    if (!theirsPlanned) {
        return std::move(theirsPlanned).error();
    }
    theirs = std::move(*theirsPlanned);
    return pipe;
}

Status planInput(const ProcessInput& input, StreamPlan& streams)
{
    switch (input.kind) {
    case ProcessInput::Kind::Null:
        return streams.use(STDIN_FILENO, openNull());
    case ProcessInput::Kind::Inherit:
        streams.set(STDIN_FILENO, StreamPlan::Plan::Inherit);
        return {};
    case ProcessInput::Kind::Bytes: {
        // This process keeps the write end. Nothing is written yet; the bytes are fed later
        // through inputEnd.
        auto pipe = makePipe(false);
        if (!pipe) {
            return std::move(pipe).error();
        }
        streams.inputEnd = std::move(pipe->write);
        return streams.use(STDIN_FILENO, std::move(pipe->read));
    }
    case ProcessInput::Kind::Descriptor:
        return streams.use(STDIN_FILENO, duplicated(input.descriptor, "cannot use the standard input descriptor"));
    }
    return {};
}

// Standard error merged into standard output: wherever standard output goes.
Status planMerge(StreamPlan& streams)
{
    // Reads the plan already made for standard output, so output has to be planned before error.
    // An inherited output has no entry in sources, which is why the real descriptor 1 is
    // duplicated in that case.
    if (streams.plans[STDOUT_FILENO] == StreamPlan::Plan::Inherit) {
        // Wherever this process's standard output goes; nowhere if it has none open.
        auto fd = duplicated(STDOUT_FILENO, "cannot use this process's standard output");
        if (!fd && fd.error().code == EBADF) {
            streams.set(STDERR_FILENO, StreamPlan::Plan::Close);
            return {};
        }
        return streams.use(STDERR_FILENO, std::move(fd));
    }
    // Both streams then share one open file description: one pipe when output is captured, or one
    // file offset, so neither stream overwrites the other in a file.
    return streams.use(
        STDERR_FILENO,
        duplicated(streams.sources[STDOUT_FILENO].get(), "cannot merge standard error into standard output"));
}

// Plans one output stream. `keep` receives the read end for Capture and is left untouched for the
// other kinds.
Status planOutput(const ProcessOutput& output, int target, UniqueFd& keep, StreamPlan& streams)
{
    switch (output.kind) {
    case ProcessOutput::Kind::Null:
        return streams.use(target, openNull());
    case ProcessOutput::Kind::Inherit:
        streams.set(target, StreamPlan::Plan::Inherit);
        return {};
    case ProcessOutput::Kind::Capture: {
        auto pipe = makePipe(true);
        if (!pipe) {
            return std::move(pipe).error();
        }
        keep = std::move(pipe->read);
        return streams.use(target, std::move(pipe->write));
    }
    case ProcessOutput::Kind::Descriptor:
        return streams.use(target, duplicated(output.descriptor, "cannot use the output descriptor"));
    case ProcessOutput::Kind::MergeWithOutput:
        return planMerge(streams);
    }
    return {};
}

} // namespace

// Stores the source for `target`, or passes on the error that came in place of a descriptor, so
// callers can hand over a Result unopened. The entry in plans is not changed here; planChildSide
// uses the source when that entry is Dup.
Status StreamPlan::use(int target, Result<UniqueFd> fd)
{
    if (!fd) {
        return std::move(fd).error();
    }
    sources.at(static_cast<std::size_t>(target)) = std::move(*fd);
    return {};
}

void StreamPlan::set(int target, Plan plan)
{
    plans.at(static_cast<std::size_t>(target)) = plan;
}

Result<StreamPlan> planStreams(const ProcessSpec& spec)
{
    StreamPlan streams;
    if (Status step = planInput(spec.input, streams); !step) {
        return std::move(step).error();
    }
    if (Status step = planOutput(spec.output, STDOUT_FILENO, streams.outputEnd, streams); !step) {
        return std::move(step).error();
    }
    if (Status step = planOutput(spec.error, STDERR_FILENO, streams.errorEnd, streams); !step) {
        return std::move(step).error();
    }
    return streams;
}

Status planChildSide(
    const ProcessSpec& spec, const StreamPlan& streams, FileActions& actions, SpawnAttributes& attributes)
{
    // The posix_spawn_file_actions functions return the error number instead of setting errno, so
    // it is carried in this variable and the first failure skips the remaining steps.
    int actionError = 0;
    if (spec.workingDirectory) {
        actionError = posix_spawn_file_actions_addchdir_np(&actions.actions, spec.workingDirectory->c_str());
    }
    for (int target = 0; target < 3 && actionError == 0; ++target) {
        const auto index = static_cast<std::size_t>(target);
        // Actions run in the child in the order they are added. With source 5 for target 1,
        // dup2(5, 1) leaves a descriptor 1 that survives the exec. Inherit adds no action, so the
        // target stays as it is.
        if (streams.plans.at(index) == StreamPlan::Plan::Dup) {
            actionError = posix_spawn_file_actions_adddup2(&actions.actions, streams.sources.at(index).get(), target);
        } else if (streams.plans.at(index) == StreamPlan::Plan::Close) {
            actionError = posix_spawn_file_actions_addclose(&actions.actions, target);
        }
    }
    // Everything of ours is close-on-exec already; this also catches descriptors that some library, or the
    // program that started us, left inheritable.
    if (actionError == 0) {
        // Has to come last, because it also closes the sources the dup2 actions read from.
        actionError = posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1);
    }
    if (actionError != 0) {
        return posixError(actionError, "cannot plan the child's descriptors");
    }

    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.newSession) {
        // A session leader leads its own group already (and may not be moved into another one).
        flags = static_cast<short>(flags | POSIX_SPAWN_SETSID);
    } else if (spec.ownProcessGroup) {
        flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
        // Group 0 means that the child's own pid becomes the group id.
        posix_spawnattr_setpgroup(&attributes.attributes, 0);
    }
    posix_spawnattr_setsigmask(&attributes.attributes, &noSignals);
    // An exec resets caught signals by itself but keeps ignored ones ignored, so the defaults must
    // be asked for.
    posix_spawnattr_setsigdefault(&attributes.attributes, &allSignals);
    posix_spawnattr_setflags(&attributes.attributes, flags);
    return {};
}

// Builds the array that exec-style calls expect: {"ls", "-l"} gives two pointers and a closing
// null, an empty list just the null. The pointers lead into strings_, so they hold as long as this
// object lives and its strings are not changed.
CStringVector::CStringVector(std::vector<std::string> strings)
    : strings_(std::move(strings))
{
    pointers_.reserve(strings_.size() + 1);
    for (std::string& text : strings_) {
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
}

std::vector<std::string> argumentsOf(const ProcessSpec& spec)
{
    std::vector<std::string> arguments;
    arguments.reserve(spec.arguments.size() + 1);
    arguments.push_back(spec.programName.value_or(spec.executable.string()));
    arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
    return arguments;
}

Error spawnFailure(const ProcessSpec& spec, int spawnError)
{
    const std::string executable = spec.executable.string();
    std::string what = "cannot start " + executable;
    if (spec.workingDirectory) {
        what += " in " + spec.workingDirectory->string();
        // One error number covers both paths: ENOENT may mean a missing program or a missing
        // folder. The folder is therefore looked at again to choose the wording. The reported code
        // stays spawnError, which these calls cannot overwrite as they could errno.
        struct stat folder{};
        if (::stat(spec.workingDirectory->c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            ::access(spec.workingDirectory->c_str(), X_OK) != 0) {
            what = "cannot enter the working folder " + spec.workingDirectory->string() + " to start " + executable;
        }
    }
    return posixError(spawnError, what);
}

} // namespace cvii::internal
