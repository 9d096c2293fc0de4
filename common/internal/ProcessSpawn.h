// The start of a child process, planned step by step for ChildProcess::start: where its standard streams come from
// and go to, what it does between fork and exec, and its argument and environment vectors. Private to common/.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <spawn.h>

#include "common/Process.h"
#include "common/Result.h"
#include "common/UniqueFd.h"

namespace cvii::internal {

// Owns a posix_spawn_file_actions_t / posix_spawnattr_t for the length of start().
struct FileActions {
    posix_spawn_file_actions_t actions{};
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes{};
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// What becomes the child's 0, 1 and 2: a descriptor to dup2 there (numbered 3 or above, close-on-exec, so the dup2s
// can run in any order and the sources vanish at exec), or this process's own stream (inherit), or nothing (close:
// merging into an inherited standard output that this process does not have open). Also the ends this process
// keeps of the pipes made for the child (invalid where there is no pipe; the input's end is non-blocking).
struct StreamPlan {
    enum class Plan {
        Dup,
        Inherit,
        Close,
    };
    std::array<Plan, 3> plans{Plan::Dup, Plan::Dup, Plan::Dup};
    std::array<UniqueFd, 3> sources;
    UniqueFd inputEnd;
    UniqueFd outputEnd;
    UniqueFd errorEnd;

    // Plans `fd` as the source of stream `target`, or answers the error that came instead.
    Status use(int target, Result<UniqueFd> fd);
    void set(int target, Plan plan);
};

// The streams of `spec`: /dev/null opened, descriptors duplicated, pipes made. Errors: domain "POSIX".
Result<StreamPlan> planStreams(const ProcessSpec& spec);

// Everything the child does between fork and exec, in one place: posix_spawn carries it out from these plans with
// async-signal-safe calls only (chdir, dup2, close, closefrom, setsid or setpgid, the signal mask and dispositions).
// `streams` must stay open until the spawn. Errors: domain "POSIX".
Status planChildSide(
    const ProcessSpec& spec, const StreamPlan& streams, FileActions& actions, SpawnAttributes& attributes);

// A null-terminated vector of C strings over strings it owns, for argv and envp.
class CStringVector {
public:
    explicit CStringVector(std::vector<std::string> strings);
    CStringVector(const CStringVector&) = delete;
    CStringVector& operator=(const CStringVector&) = delete;

    char** data() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// The child's argv: its program name (the executable's path when the spec names none), then its arguments.
std::vector<std::string> argumentsOf(const ProcessSpec& spec);

// Why posix_spawn failed with `spawnError`, naming the working folder when that is what could not be entered.
Error spawnFailure(const ProcessSpec& spec, int spawnError);

} // namespace cvii::internal
