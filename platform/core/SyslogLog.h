// The system log through syslog(3).
#pragma once

#include <string>

#include "platform/core/Log.h"

namespace cvii::platform {

// Writes each entry to syslog with the subsystem as its identity (the tag before the process id) and the
// message prefixed with "[<category>] ". Info entries go at LOG_INFO, errors at LOG_ERR, facility LOG_USER.
// Nothing reaches standard error or the console, also when no system logger is listening.
class SyslogLog final : public Log {
public:
    SyslogLog(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void write(LogLevel level, std::string_view message) override;

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace cvii::platform
