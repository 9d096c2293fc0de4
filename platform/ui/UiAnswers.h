// Scripted answers to alerts, panels and other questions the application asks the user, for black-box tests.
//
// When the environment variable CORVANE_UI_ANSWERS names a file, questions are answered from it instead of
// waiting for a person. This works in every build: the answers only click, they skip nothing. The file is a
// JSON array; each element is an object with exactly one member, whose name is the kind of question (the
// ui_event kinds of UiJournal.h: "alert", "panel", ...) and whose value is the answer:
//
//     [{"alert": "Quit"}, {"panel": "/path/chosen"}, {"panel": ["/a", "/b"]}, {"panel": null}]
//
// - "alert": the title of the button to press, exactly as shown.
// - "panel": the chosen path, a list of chosen paths (a panel that allows several), or null to cancel.
// - "menu": a menu item to click once the application has finished launching, named by the titles from the
//   top-level menu down: {"menu": ["Corvane II", "About"]}. Every "menu" answer is taken then, in order.
// - any other kind: whatever that kind's asker defines; take() hands the value over unchanged.
//
// Each question takes the first answer of its own kind not taken yet; answers of other kinds stay in place.
// When none is left for a question, it gets the default: an alert presses its first button, a panel is
// cancelled. An answer that does not fit (a button the alert does not have, a panel answer that is not a
// path, a list of paths or null) is used up, the default applies, and the mismatch is listed in problems().
//
// Answers are taken once across all processes that read the same file (the application and the programs it
// starts inherit the variable): taken answers are noted, one index per line, in "<file>.used" beside it,
// under an exclusive flock. That note belongs to one version of the file; writing a new answers file starts
// afresh. When the note cannot be written, each process takes answers on its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/JsonFwd.h"
#include "common/Result.h"

namespace cvii::platform {

struct UiAnswer {
    std::string kind;
    JsonValue value;

    friend bool operator==(const UiAnswer&, const UiAnswer&) = default;
};

// Thread-safe. Movable.
class UiAnswers {
public:
    // The largest answers file read.
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    // No scripted answers: every question takes its default.
    UiAnswers();
    // Answers from the file named by CORVANE_UI_ANSWERS; none when it is unset or empty. Errors as fromFile().
    static Result<UiAnswers> fromEnvironment();
    // Answers from `file`, taken once across processes (see above). Errors: domain "POSIX" when the file
    // cannot be read as a regular file of at most kMaxFileBytes; domain "UiAnswers" code 1 when it is not
    // JSON, code 2 when it is not an array of one-member objects with non-empty names.
    static Result<UiAnswers> fromFile(const std::filesystem::path& file);
    // Answers from JSON text, taken in this process only. Errors as fromFile() for the text.
    static Result<UiAnswers> fromText(std::string_view text);

    UiAnswers(UiAnswers&&) noexcept;
    UiAnswers& operator=(UiAnswers&&) noexcept;
    ~UiAnswers();

    // Adds an answer after the others (in this process only).
    void script(std::string_view kind, Json value);

    // Takes the first answer of `kind` not taken yet; nullopt when none is left.
    std::optional<Json> take(std::string_view kind);
    // Whether take(kind) would find an answer now, without taking it: a backend that waits for a person unless an
    // answer is scripted asks this first. Another process reading the same file may still take that answer
    // before this one does; take() then finds none and the question gets its default.
    bool hasAnswer(std::string_view kind) const;
    // The index of the button an alert with `buttons` (in order, first is the default) presses.
    std::size_t chooseAlertButton(const std::vector<std::string>& buttons);
    // The paths a panel chooses; nullopt when it is cancelled.
    std::optional<std::vector<std::filesystem::path>> choosePanelPaths();
    // Takes the next "menu" answer: the titles it names, or an empty list (noted in problems()) for a value that
    // is not a non-empty list of strings; nullopt when none is left.
    std::optional<std::vector<std::string>> takeMenuPath();
    // Notes that an answer did not fit its question (a menu path that names no enabled item, ...).
    void noteProblem(std::string description);

    // The answers this object has not taken, in order (those taken by other processes may still be listed).
    std::vector<UiAnswer> remaining() const;
    // Descriptions of answers that did not fit their question, in order.
    std::vector<std::string> problems() const;

private:
    struct State;
    explicit UiAnswers(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
