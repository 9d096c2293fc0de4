// The UI journal: one JSON line per visible event, for black-box tests of the application and its tools.
//
// When the environment variable CORVANE_UI_JOURNAL names a file, every visible event (a window shown, an alert,
// a sheet, a panel, a menu, a script run in a page, a workspace open, a child program started) is appended to
// it as one line. This works in every build: the journal only records, it changes and skips nothing. Without
// the variable (or with it empty) nothing is written.
//
// Format, one event per line, UTF-8, ending in a line feed:
//
//     {"event":"alert","message":"Corvane II couldn’t finish setup","buttons":["Quit"],"answer":"Quit"}
//
// - A compact JSON object (no spaces between tokens), its first member "event" with the event's kind (one of
//   the ui_event constants below), then the event's fields in the order the recording code gives them. Each
//   kind's fields are defined where that kind is recorded.
// - Bytes that are not valid UTF-8 in any text are written as U+FFFD.
// - Each line is appended with one write() on a descriptor opened with O_APPEND, so lines from several threads
//   or processes sharing the file (the application and the programs it starts inherit the variable) never mix.
// - The file is created with mode 0600 when missing and never truncated; a test starts with a fresh file.
// - Lines carry no times and no process ids, so a test can compare them exactly.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/JsonFwd.h"

namespace cvii::platform {

// The kinds of visible events.
namespace ui_event {
inline constexpr std::string_view kWindow = "window";
inline constexpr std::string_view kAlert = "alert";
inline constexpr std::string_view kSheet = "sheet";
inline constexpr std::string_view kPanel = "panel";
inline constexpr std::string_view kMenu = "menu";
inline constexpr std::string_view kScript = "script";
inline constexpr std::string_view kWorkspaceOpen = "workspace-open";
inline constexpr std::string_view kChildStarted = "child-started";
} // namespace ui_event

// Appends events to the journal file and, when asked, keeps them in memory for tests in the same process.
// Thread-safe. Movable.
class UiJournal {
public:
    enum class Memory {
        Off, // only the file
        Keep, // also keep every line in memory (lines(), events())
    };

    // Records nothing.
    UiJournal();
    // Appends to `file` when given; keeps lines in memory with Memory::Keep.
    UiJournal(std::optional<std::filesystem::path> file, Memory memory);
    // The file named by CORVANE_UI_JOURNAL, if any.
    static UiJournal fromEnvironment(Memory memory = Memory::Off);

    UiJournal(UiJournal&&) noexcept;
    UiJournal& operator=(UiJournal&&) noexcept;
    ~UiJournal();

    // True when events go anywhere (a file or memory).
    bool isRecording() const;
    const std::optional<std::filesystem::path>& file() const;

    // Records one event of `kind` with `fields` (an object; anything else counts as no fields; a field named
    // "event" is left out). A line that cannot be written (the folder is missing, the disk is full) is dropped
    // and counted in failedWrites(): the journal never disturbs the application. Any thread.
    void record(std::string_view kind, const OrderedJson& fields);
    // The same without fields.
    void record(std::string_view kind);

    // The lines kept in memory (Memory::Keep), in order, without their line feeds.
    std::vector<std::string> lines() const;
    // The same lines parsed.
    std::vector<OrderedJson> events() const;
    std::size_t failedWrites() const;

    // The exact line recorded for an event, with its line feed.
    static std::string formatLine(std::string_view kind, const OrderedJson& fields);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
