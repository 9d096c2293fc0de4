/*
 * Runs a program in a forked child and takes its exit state and peak resident set from a single
 * wait4 call. The argument vector is built first, the child redirects its standard streams and
 * execs, and the parent blocks until the child is reaped. A compile-time check reports sanitizer
 * builds.
 */
#include "tests/support/PeakMemory.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace cvii::test {

MeasuredRun runMeasuringPeak(const std::filesystem::path& binary, const std::vector<std::string>& arguments)
{
    // Everything the child needs is made before the fork: between fork and exec only async-signal-safe calls.
    const std::string program = binary.string();
    std::vector<char*> argv;
    // execve wants non-const pointers; they point into program and arguments, which outlive the
    // call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    MeasuredRun run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        return run;
    }
    if (pid == 0) {
        // Copies made by dup2 do not inherit close-on-exec, so the exec closes this descriptor and
        // keeps the three streams. A failed set-up exits 127, just like a failed exec.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
            ::dup2(null, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait, which is then repeated.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return run;
        }
    }
    // A child killed by signal 9 gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

bool underSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace cvii::test
