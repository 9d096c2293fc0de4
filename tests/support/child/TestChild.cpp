// cvii-test-child <command> [arguments]: a child for the process runner's tests.
//
//   exit N          exits with status N
//   raise SIGNAL    raises SIGNAL (a number) at its default disposition, without dumping core; exits 100 if it
//                   is still running afterwards (a stop signal, then SIGCONT)
//   fds             prints the open descriptors (but the one reading /proc/self/fd), one a line
//   spew N          writes N bytes 'e' to standard error, N bytes 'o' to standard output, N bytes 'E' to
//                   standard error, in that order, in 4 KiB writes
//   environ         prints the environment, one entry a line
//   signals         prints "blocked:" and "ignored:" followed by the signal numbers blocked / ignored
//   pgid            prints "<pid> <process group id>"
//   cwd             prints the working folder
//   argv0           prints argv[0]
//   catch-term N    prints "ready", then waits; exits with status N on SIGTERM
//   close-input MS  closes standard input, sleeps MS milliseconds, exits 0
//   both            writes "out1\n" to standard output, "err\n" to standard error, "out2\n" to standard output
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

int terminateStatus = 0;

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::_Exit(90);
        }
        data += written; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        size -= static_cast<std::size_t>(written);
    }
}

void print(std::string_view text)
{
    writeAll(STDOUT_FILENO, text.data(), text.size());
}

void spewTo(int fd, char fill, std::size_t count)
{
    const std::string block(4096, fill);
    while (count > 0) {
        const std::size_t size = count < block.size() ? count : block.size();
        writeAll(fd, block.data(), size);
        count -= size;
    }
}

void sleepMilliseconds(long milliseconds)
{
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

extern "C" void onTerminate(int /*signal*/)
{
    std::_Exit(terminateStatus);
}

int run(int argc, char** argv) // NOLINT(readability-function-cognitive-complexity)
{
    if (argc < 2) {
        return 64;
    }
    const std::string_view command = argv[1]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    const char* argument = argc > 2 ? argv[2] : "0"; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    const long number = std::strtol(argument, nullptr, 10);

    if (command == "exit") {
        return static_cast<int>(number);
    }
    if (command == "raise") {
        const int signal = static_cast<int>(number);
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // no core file, whatever core_pattern says
        struct sigaction action{};
        action.sa_handler = SIG_DFL; // NOLINT(cppcoreguidelines-pro-type-union-access)
        ::sigaction(signal, &action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        return 100;
    }
    if (command == "fds") {
        DIR* folder = ::opendir("/proc/self/fd");
        if (folder == nullptr) {
            return 91;
        }
        const int own = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name; // NOLINT(cppcoreguidelines-pro-bounds-array-to-pointer-decay)
            if (name == "." || name == ".." || std::atoi(name.c_str()) == own) {
                continue;
            }
            print(name + "\n");
        }
        ::closedir(folder);
        return 0;
    }
    if (command == "spew") {
        const auto count = static_cast<std::size_t>(number);
        spewTo(STDERR_FILENO, 'e', count);
        spewTo(STDOUT_FILENO, 'o', count);
        spewTo(STDERR_FILENO, 'E', count);
        return 0;
    }
    if (command == "environ") {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        for (char** entry = environ; *entry != nullptr; ++entry) {
            print(std::string(*entry) + "\n");
        }
        return 0;
    }
    if (command == "signals") {
        sigset_t blocked;
        sigemptyset(&blocked);
        ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
        std::string blockedList = "blocked:";
        std::string ignoredList = "ignored:";
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&blocked, signal) == 1) {
                blockedList += " " + std::to_string(signal);
            }
            struct sigaction current{};
            if (::sigaction(signal, nullptr, &current) == 0 &&
                current.sa_handler == SIG_IGN) { // NOLINT(cppcoreguidelines-pro-type-union-access)
                ignoredList += " " + std::to_string(signal);
            }
        }
        print(blockedList + "\n" + ignoredList + "\n");
        return 0;
    }
    if (command == "pgid") {
        print(std::to_string(::getpid()) + " " + std::to_string(::getpgid(0)) + "\n");
        return 0;
    }
    if (command == "cwd") {
        char* folder = ::getcwd(nullptr, 0);
        if (folder == nullptr) {
            return 92;
        }
        print(std::string(folder) + "\n");
        std::free(folder); // NOLINT(cppcoreguidelines-no-malloc)
        return 0;
    }
    if (command == "argv0") {
        print(std::string(argv[0]) + "\n"); // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        return 0;
    }
    if (command == "catch-term") {
        terminateStatus = static_cast<int>(number);
        struct sigaction action{};
        action.sa_handler = onTerminate; // NOLINT(cppcoreguidelines-pro-type-union-access)
        ::sigaction(SIGTERM, &action, nullptr);
        print("ready\n");
        for (;;) {
            ::pause();
        }
    }
    if (command == "close-input") {
        ::close(STDIN_FILENO);
        sleepMilliseconds(number);
        return 0;
    }
    if (command == "both") {
        print("out1\n");
        writeAll(STDERR_FILENO, "err\n", 4);
        print("out2\n");
        return 0;
    }
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    return run(argc, argv);
}
