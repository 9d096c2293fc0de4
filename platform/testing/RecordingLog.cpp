/*
 * Appends each message to a vector under a mutex and hands readers copies, so a test can inspect a
 * snapshot while other threads keep logging.
 */
#include "platform/testing/RecordingLog.h"

namespace cvii::platform {

RecordingLog::RecordingLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem))
    , category_(std::move(category))
{
}

void RecordingLog::write(LogLevel level, std::string_view message)
{
    const std::lock_guard lock(mutex_);
    // The entry owns its text, because the buffer behind `message` need not outlive this call.
    entries_.push_back(LogEntry{level, std::string(message)});
}

std::vector<LogEntry> RecordingLog::entries() const
{
    const std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> RecordingLog::messages() const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> messages;
    messages.reserve(entries_.size());
    for (const LogEntry& entry : entries_) {
        messages.push_back(entry.message);
    }
    return messages;
}

void RecordingLog::clear()
{
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace cvii::platform
