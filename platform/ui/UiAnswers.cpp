#include "platform/ui/UiAnswers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/Json.h"
#include "common/UniqueFd.h"
#include "platform/ui/UiJournal.h"

namespace cvii::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxUsedNoteBytes = 1024 * 1024;

Error answersError(int code, std::string message)
{
    return Error{"UiAnswers", code, std::move(message)};
}

Result<std::vector<UiAnswer>> parseAnswers(std::string_view text)
{
    auto parsed = parseJson(text);
    if (!parsed) {
        return answersError(1, "the answers are not JSON: " + parsed.error().message);
    }
    if (!parsed->is_array()) {
        return answersError(2, "the answers are not a JSON array");
    }
    std::vector<UiAnswer> answers;
    for (std::size_t i = 0; i < parsed->size(); ++i) {
        const Json& element = (*parsed)[i];
        if (!element.is_object() || element.size() != 1 || element.begin().key().empty()) {
            return answersError(2, "answer " + std::to_string(i) + " is not an object with one named member");
        }
        answers.push_back(UiAnswer{element.begin().key(), JsonValue(element.begin().value())});
    }
    return answers;
}

std::string describe(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reads the whole note from its start (the descriptor appends, so its offset does not matter for writes).
std::optional<std::string> readNote(int fd)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (count == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        offset += count;
        if (text.size() > kMaxUsedNoteBytes) {
            return std::nullopt;
        }
    }
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Whether `note` (the whole text of a note) belongs to the answers file of `identity`.
bool noteBelongsTo(std::string_view note, const std::string& identity)
{
    const auto firstEnd = note.find('\n');
    return firstEnd != std::string_view::npos && note.substr(0, firstEnd) == identity;
}

// Marks in `used` the answers listed in `note`, which belongs to the current answers file.
void markNoted(std::string_view note, std::vector<bool>& used)
{
    std::string_view rest = note.substr(note.find('\n') + 1);
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        std::size_t index = 0;
        const auto [ptr, error] = std::from_chars(line.data(), line.data() + line.size(), index);
        if (error == std::errc() && ptr == line.data() + line.size() && index < used.size()) {
            used[index] = true;
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
}

// Marks in `used` the answers another process (or this one) noted as taken. A note of another version of the
// answers file is emptied first. Caller holds the note's lock.
bool readUsedNote(int fd, const std::string& identity, std::vector<bool>& used)
{
    const auto text = readNote(fd);
    if (!text) {
        return false;
    }
    if (!noteBelongsTo(*text, identity)) {
        return ::ftruncate(fd, 0) == 0 && writeAll(fd, identity + "\n");
    }
    markNoted(*text, used);
    return true;
}

std::optional<std::size_t> firstUnused(
    const std::vector<UiAnswer>& answers, const std::vector<bool>& used, std::string_view kind)
{
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!used[i] && answers[i].kind == kind) {
            return i;
        }
    }
    return std::nullopt;
}

// The note beside an answers file of the answers taken so far by every process.
struct UsedNote {
    fs::path file;
    std::string identity; // its first line: which version of the answers file it belongs to
    std::size_t count = 0; // answers [0, count) came from the file and are noted
};

// Chooses the first answer of `kind` not taken by anyone, under the note's lock, and notes it. nullopt when the
// note cannot be used at all.
std::optional<std::optional<std::size_t>> takeShared(
    const UsedNote& note, const std::vector<UiAnswer>& answers, std::vector<bool> used, std::string_view kind)
{
    const UniqueFd fd(::open(note.file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        return std::nullopt;
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    if (!readUsedNote(fd.get(), note.identity, used)) {
        return std::nullopt;
    }
    const auto index = firstUnused(answers, used, kind);
    if (index && *index < note.count) {
        // A lost note only means another process could take this answer again; this one still takes it.
        (void)writeAll(fd.get(), std::to_string(*index) + "\n");
    }
    return index; // the lock ends with the descriptor
}

// Whether an answer of `kind` is left for anyone, reading the note under a shared lock without changing it. nullopt
// when the note cannot be read (take() then falls back to this process's own answers too).
std::optional<bool> waitingShared(
    const UsedNote& note, const std::vector<UiAnswer>& answers, std::vector<bool> used, std::string_view kind)
{
    const UniqueFd fd(::open(note.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno != ENOENT) {
            return std::nullopt;
        }
        return firstUnused(answers, used, kind).has_value(); // nobody has taken anything yet
    }
    while (::flock(fd.get(), LOCK_SH) != 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    const auto text = readNote(fd.get());
    if (!text) {
        return std::nullopt;
    }
    if (noteBelongsTo(*text, note.identity)) { // a note of another version lists nothing of this one
        markNoted(*text, used);
    }
    return firstUnused(answers, used, kind).has_value();
}

} // namespace

struct UiAnswers::State {
    mutable std::mutex mutex;
    std::vector<UiAnswer> answers;
    std::vector<bool> taken; // taken through this object
    std::optional<UsedNote> note;
    std::vector<std::string> problems;
};

UiAnswers::UiAnswers()
    : state_(std::make_unique<State>())
{
}

UiAnswers::UiAnswers(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

UiAnswers::UiAnswers(UiAnswers&&) noexcept = default;
UiAnswers& UiAnswers::operator=(UiAnswers&&) noexcept = default;
UiAnswers::~UiAnswers() = default;

Result<UiAnswers> UiAnswers::fromEnvironment()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is not changed while the application runs.
    const char* value = std::getenv("CORVANE_UI_ANSWERS");
    if (value == nullptr || value[0] == '\0') {
        return UiAnswers();
    }
    return fromFile(value);
}

Result<UiAnswers> UiAnswers::fromFile(const fs::path& file)
{
    auto text = readRegularFile(file, kMaxFileBytes, Links::Follow);
    if (!text) {
        return std::move(text).error();
    }
    auto answers = parseAnswers(*text);
    if (!answers) {
        return std::move(answers).error();
    }
    auto state = std::make_unique<State>();
    state->answers = std::move(*answers);
    state->taken.assign(state->answers.size(), false);
    struct stat info = {};
    if (::stat(file.c_str(), &info) == 0) {
        state->note.emplace();
        state->note->count = state->answers.size();
        state->note->file = fs::path(file.string() + ".used");
        state->note->identity = "answers " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
            std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
            std::to_string(info.st_mtim.tv_nsec);
    }
    return UiAnswers(std::move(state));
}

Result<UiAnswers> UiAnswers::fromText(std::string_view text)
{
    auto answers = parseAnswers(text);
    if (!answers) {
        return std::move(answers).error();
    }
    auto state = std::make_unique<State>();
    state->answers = std::move(*answers);
    state->taken.assign(state->answers.size(), false);
    return UiAnswers(std::move(state));
}

void UiAnswers::script(std::string_view kind, Json value)
{
    const std::lock_guard lock(state_->mutex);
    state_->answers.push_back(UiAnswer{std::string(kind), JsonValue(std::move(value))});
    state_->taken.push_back(false);
}

std::optional<Json> UiAnswers::take(std::string_view kind)
{
    const std::lock_guard lock(state_->mutex);
    std::optional<std::optional<std::size_t>> shared;
    if (state_->note) {
        shared = takeShared(*state_->note, state_->answers, state_->taken, kind);
    }
    const std::optional<std::size_t> index = shared ? *shared : firstUnused(state_->answers, state_->taken, kind);
    if (!index) {
        return std::nullopt;
    }
    state_->taken[*index] = true;
    return state_->answers[*index].value;
}

bool UiAnswers::hasAnswer(std::string_view kind) const
{
    const std::lock_guard lock(state_->mutex);
    if (state_->note) {
        if (const auto waiting = waitingShared(*state_->note, state_->answers, state_->taken, kind)) {
            return *waiting;
        }
    }
    return firstUnused(state_->answers, state_->taken, kind).has_value();
}

std::size_t UiAnswers::chooseAlertButton(const std::vector<std::string>& buttons)
{
    const auto answer = take(ui_event::kAlert);
    if (!answer) {
        return 0;
    }
    if (answer->is_string()) {
        const auto it = std::find(buttons.begin(), buttons.end(), answer->get_ref<const std::string&>());
        if (it != buttons.end()) {
            return static_cast<std::size_t>(it - buttons.begin());
        }
    }
    std::string shown;
    for (const std::string& button : buttons) {
        shown += (shown.empty() ? "" : ", ") + describe(Json(button));
    }
    const std::lock_guard lock(state_->mutex);
    state_->problems.push_back(
        "alert answer " + describe(*answer) + " is none of the buttons " + shown + "; the first button was pressed");
    return 0;
}

std::optional<std::vector<fs::path>> UiAnswers::choosePanelPaths()
{
    const auto answer = take(ui_event::kPanel);
    if (!answer || answer->is_null()) {
        return std::nullopt;
    }
    std::vector<fs::path> paths;
    if (answer->is_string()) {
        paths.emplace_back(answer->get_ref<const std::string&>());
    } else if (answer->is_array()) {
        for (const Json& element : *answer) {
            if (!element.is_string()) {
                paths.clear();
                break;
            }
            paths.emplace_back(element.get_ref<const std::string&>());
        }
    }
    const bool fits =
        !paths.empty() && std::none_of(paths.begin(), paths.end(), [](const fs::path& p) { return p.empty(); });
    if (fits) {
        return paths;
    }
    const std::lock_guard lock(state_->mutex);
    state_->problems.push_back(
        "panel answer " + describe(*answer) + " is not a path, a list of paths or null; the panel was cancelled");
    return std::nullopt;
}

std::optional<std::vector<std::string>> UiAnswers::takeMenuPath()
{
    const auto answer = take(ui_event::kMenu);
    if (!answer) {
        return std::nullopt;
    }
    std::vector<std::string> titles;
    if (answer->is_array()) {
        for (const Json& element : *answer) {
            if (!element.is_string()) {
                titles.clear();
                break;
            }
            titles.push_back(element.get<std::string>());
        }
    }
    if (titles.empty()) {
        noteProblem("menu answer " + describe(*answer) + " is not a list of menu titles; nothing was performed");
    }
    return titles;
}

void UiAnswers::noteProblem(std::string description)
{
    const std::lock_guard lock(state_->mutex);
    state_->problems.push_back(std::move(description));
}

std::vector<UiAnswer> UiAnswers::remaining() const
{
    const std::lock_guard lock(state_->mutex);
    std::vector<UiAnswer> remaining;
    for (std::size_t i = 0; i < state_->answers.size(); ++i) {
        if (!state_->taken[i]) {
            remaining.push_back(state_->answers[i]);
        }
    }
    return remaining;
}

std::vector<std::string> UiAnswers::problems() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->problems;
}

} // namespace cvii::platform
