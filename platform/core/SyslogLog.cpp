#include "platform/core/SyslogLog.h"

#include <mutex>

#include <syslog.h>

namespace cvii::platform {

namespace {

// syslog keeps one identity per process and holds on to the pointer openlog() gets. Each entry therefore opens
// the log with its own logger's identity and closes it again (which drops the pointer) under this lock, so
// loggers with different subsystems never tag each other's entries or leave a dangling identity behind.
std::mutex& syslogMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

SyslogLog::SyslogLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem))
    , category_(std::move(category))
{
}

void SyslogLog::write(LogLevel level, std::string_view message)
{
    std::string text;
    text.reserve(category_.size() + message.size() + 3);
    text.append("[").append(category_).append("] ").append(message);
    const int priority = level == LogLevel::Error ? LOG_ERR : LOG_INFO;

    const std::lock_guard lock(syslogMutex());
    // No LOG_PERROR (standard error) and no LOG_CONS (the console when the logger is missing).
    ::openlog(subsystem_.c_str(), LOG_PID, LOG_USER);
    ::syslog(priority, "%s", text.c_str()); // NOLINT(cppcoreguidelines-pro-type-vararg)
    ::closelog();
}

} // namespace cvii::platform
