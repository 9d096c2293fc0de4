// A log that keeps its entries in memory, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Log.h"

namespace cvii::platform {

struct LogEntry {
    LogLevel level = LogLevel::Info;
    std::string message;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// Records every entry in order. Thread-safe.
class RecordingLog final : public Log {
public:
    RecordingLog(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void write(LogLevel level, std::string_view message) override;

    std::vector<LogEntry> entries() const;
    // The messages alone, in order.
    std::vector<std::string> messages() const;
    void clear();

private:
    std::string subsystem_;
    std::string category_;
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

} // namespace cvii::platform
