/*
 * Checks that keepLibraryMessagesOffStandardStreams silences what GLib writes to standard output
 * and standard error. A capture points both descriptors at files in a sandbox, GLib is made to
 * speak, and finish() restores the descriptors and hands back the text for comparison. The loud
 * case has to run before the silencing call, since nothing here turns the output back on.
 */
#include "platform/glib/LibraryMessages.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/Sandbox.h"

namespace cvii::tools {
namespace {

using test::Sandbox;

// Sends descriptors 1 and 2 into files while it lives; finish() puts them back and answers what each received.
class StandardStreamsCapture {
public:
    explicit StandardStreamsCapture(const Sandbox& sandbox)
        : outPath_(sandbox.path("stdout").string())
        , errPath_(sandbox.path("stderr").string())
    {
        // Text still buffered in stdio is written now, or it would land in the capture files
        // instead of where it was meant to go.
        std::fflush(nullptr);
        savedOut_ = ::dup(STDOUT_FILENO);
        savedErr_ = ::dup(STDERR_FILENO);
        redirect(STDOUT_FILENO, outPath_);
        redirect(STDERR_FILENO, errPath_);
    }
    ~StandardStreamsCapture() { finish(); }
    StandardStreamsCapture(const StandardStreamsCapture&) = delete;
    StandardStreamsCapture& operator=(const StandardStreamsCapture&) = delete;

    std::pair<std::string, std::string> finish()
    {
        // The saved descriptor doubles as the mark of a running capture: after the first call it
        // is -1, so the destructor's call restores nothing twice.
        if (savedOut_ >= 0) {
            // Flushed before the restore, so that stdio text from the captured stretch ends up in
            // the files.
            std::fflush(nullptr);
            ::dup2(savedOut_, STDOUT_FILENO);
            ::dup2(savedErr_, STDERR_FILENO);
            ::close(savedOut_);
            ::close(savedErr_);
            savedOut_ = savedErr_ = -1;
        }
        return {Sandbox::readFile(outPath_), Sandbox::readFile(errPath_)};
    }

private:
    static void redirect(int target, const std::string& path)
    {
        // O_TRUNC lets the second capture reuse the same two files without finding the first one's
        // "before" in them.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::dup2(fd, target);
        ::close(fd);
    }

    std::string outPath_;
    std::string errPath_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

void sayEverythingGLibCanSay()
{
    g_message("a message");
    g_warning("a warning");
    g_critical("a critical");
    g_log_structured("Pango", G_LOG_LEVEL_WARNING, "MESSAGE", "%s", "a structured warning");
    g_return_if_fail_warning("Pango", "some_function", "size >= 0");
    g_print("printed\n");
    g_printerr("printed on error\n");
}

TEST(LibraryMessages, NothingGLibSaysReachesTheStandardStreamsOnceKeptOff)
{
    Sandbox sandbox;
    {
        // Without it, GLib's messages go to standard error (and g_print to standard output).
        StandardStreamsCapture capture(sandbox);
        g_warning("before");
        g_print("before\n");
        const auto [out, err] = capture.finish();
        EXPECT_EQ(out, "before\n");
        EXPECT_NE(err.find("before"), std::string::npos) << err;
    }

    keepLibraryMessagesOffStandardStreams();
    keepLibraryMessagesOffStandardStreams(); // a second call changes nothing (GLib would abort on a second writer)

    StandardStreamsCapture capture(sandbox);
    sayEverythingGLibCanSay();
    const auto [out, err] = capture.finish();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

} // namespace
} // namespace cvii::tools
