/*
 * Turns each event into one JSON line and sends it to a file, to memory or to both. record()
 * returns early when neither is in use, otherwise builds the line with formatLine() and then
 * appends and stores it under one lock, which the readers of lines and failure counts also take.
 * The file is opened afresh for each line, so no descriptor is held between events.
 */
#include "platform/ui/UiJournal.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "common/Json.h"
#include "common/UniqueFd.h"

namespace cvii::platform {

namespace fs = std::filesystem;

// Kept on the heap because a mutex cannot be moved, while the journal can. A moved-from journal
// has no state, so it may only be assigned to or destroyed. The mutex guards `lines` and
// `failedWrites`; `file` and `memory` are set at construction and read without it.
struct UiJournal::State {
    std::optional<fs::path> file;
    Memory memory = Memory::Off;
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::size_t failedWrites = 0;
};

namespace {

// One write() for the whole line: with O_APPEND the kernel places it at the end in one piece. A short write
// (only when the disk fills up) is finished with further writes.
bool appendLine(const fs::path& file, std::string_view line)
{
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid()) {
        return false;
    }
    while (!line.empty()) {
        const ssize_t written = ::write(fd.get(), line.data(), line.size());
        if (written < 0) {
            // Interrupted before any byte was written, so the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // If 30 of 50 bytes were written, the next round sends the remaining 20.
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

UiJournal::UiJournal()
    : UiJournal(std::nullopt, Memory::Off)
{
}

UiJournal::UiJournal(std::optional<fs::path> file, Memory memory)
    : state_(std::make_unique<State>())
{
    state_->file = std::move(file);
    state_->memory = memory;
}

UiJournal UiJournal::fromEnvironment(Memory memory)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is not changed while the application runs.
    const char* value = std::getenv("CORVANE_UI_JOURNAL");
    if (value == nullptr || value[0] == '\0') {
        return UiJournal(std::nullopt, memory);
    }
    return UiJournal(fs::path(value), memory);
}

// Defaulted here, where State is complete; the unique_ptr needs the full type to delete it.
UiJournal::UiJournal(UiJournal&&) noexcept = default;
UiJournal& UiJournal::operator=(UiJournal&&) noexcept = default;
UiJournal::~UiJournal() = default;

bool UiJournal::isRecording() const
{
    return state_->file.has_value() || state_->memory == Memory::Keep;
}

const std::optional<fs::path>& UiJournal::file() const
{
    return state_->file;
}

void UiJournal::record(std::string_view kind)
{
    record(kind, OrderedJson::object());
}

void UiJournal::record(std::string_view kind, const OrderedJson& fields)
{
    if (!isRecording()) {
        return;
    }
    // Formatted before taking the lock, so other threads wait only for the write and the store.
    const std::string line = formatLine(kind, fields);
    // Held across the write so the lines kept in memory are in the file's order.
    const std::lock_guard lock(state_->mutex);
    if (state_->file && !appendLine(*state_->file, line)) {
        ++state_->failedWrites;
    }
    if (state_->memory == Memory::Keep) {
        // Drops the line feed that formatLine() puts at the end of every line, so the length is at
        // least 1. The line is kept even when the file write failed.
        state_->lines.emplace_back(line, 0, line.size() - 1);
    }
}

std::vector<std::string> UiJournal::lines() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::vector<OrderedJson> UiJournal::events() const
{
    std::vector<OrderedJson> events;
    // lines() returns a copy and releases the lock, so parsing does not hold up recording. Parsing
    // is set not to throw.
    for (const std::string& line : lines()) {
        events.push_back(OrderedJson::parse(line, nullptr, false));
    }
    return events;
}

std::size_t UiJournal::failedWrites() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->failedWrites;
}

std::string UiJournal::formatLine(std::string_view kind, const OrderedJson& fields)
{
    OrderedJson event = OrderedJson::object();
    event["event"] = std::string(kind);
    if (fields.is_object()) {
        for (const auto& [key, value] : fields.items()) {
            if (key != "event") {
                event[key] = value;
            }
        }
    }
    // Indent -1 gives the compact form. Line feeds inside texts are escaped, which keeps an event
    // on one line, and the replace handler stops invalid UTF-8 from throwing.
    return event.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

} // namespace cvii::platform
