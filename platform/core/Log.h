// The application's log: entries in the system log, tagged with a subsystem and a category.
#pragma once

#include <string_view>

namespace cvii::platform {

enum class LogLevel {
    Info,
    Error,
};

// One logger for one subsystem ("corvanesuite.mac") and category ("Upgrade"). Messages arrive fully formatted and
// everything in them may be shown to anyone who reads the system log. A logger never writes to standard error
// and never fails visibly: an entry the system cannot take is dropped.
class Log {
public:
    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    virtual ~Log() = default;

    // Writes one entry. Any thread.
    virtual void write(LogLevel level, std::string_view message) = 0;

    void info(std::string_view message) { write(LogLevel::Info, message); }
    void error(std::string_view message) { write(LogLevel::Error, message); }
};

} // namespace cvii::platform
