/*
 * Checks a log that keeps its entries in memory and one for syslog. The first is written through
 * the base interface and read back as entries and as bare messages. The second runs with standard
 * error redirected into a sandbox file, which must still be empty afterwards.
 */
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/core/SyslogLog.h"
#include "platform/testing/RecordingLog.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform {
namespace {

TEST(RecordingLog, KeepsEntriesInOrder)
{
    RecordingLog log("corvanesuite.mac", "Upgrade");
    Log& asLog = log;
    asLog.error("upgrade tool failed with status 3");
    asLog.info("install space: 12 GB");
    EXPECT_EQ(log.subsystem(), "corvanesuite.mac");
    EXPECT_EQ(log.category(), "Upgrade");
    EXPECT_EQ(
        log.entries(),
        (std::vector<LogEntry>{
            {LogLevel::Error, "upgrade tool failed with status 3"},
            {LogLevel::Info, "install space: 12 GB"},
        }));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"upgrade tool failed with status 3", "install space: 12 GB"}));
    log.clear();
    EXPECT_TRUE(log.entries().empty());
}

class SyslogLogTest : public test::SandboxedTest {};

TEST_F(SyslogLogTest, NeverWritesToStandardError)
{
    const auto captured = sandbox().path("stderr.txt");
    // Keeps a second descriptor for the real standard error, so that it can be put back once the
    // loggers have run.
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, STDERR_FILENO), STDERR_FILENO);

    SyslogLog log("corvanesuite.mac", "Upgrade");
    // Used as a printf-style format, this text would make %s and %n reach for arguments nobody
    // passed.
    log.error("an error entry with %s and %n in it");
    log.info("an info entry");
    SyslogLog("corvanesuite.mac.other", "Test").info("a second logger");

    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(test::Sandbox::readFile(captured), "");
    EXPECT_EQ(log.subsystem(), "corvanesuite.mac");
    EXPECT_EQ(log.category(), "Upgrade");
}

} // namespace
} // namespace cvii::platform
