/*
 * Answers alerts and panels from the kit's scripted answers, with nothing drawn. A modal call
 * records the object and chooses at once; a sheet call wraps the same choice in a closure, which
 * answerLater posts to the main queue or holds for answerWaitingSheets. Either way, chooseButton
 * or choosePaths first checks whether an answer is there, because in the EndProgram mode a missing
 * one ends the process. The screens are plain state beside this: the parsing functions only return
 * a list, and setScreens puts one in force.
 */
#include "platform/ui/HeadlessUiBackend.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/Json.h"
#include "platform/system/SystemPrograms.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiSavePanel.h"

namespace cvii::platform {

namespace {

using Unanswered = HeadlessUiBackend::Unanswered;

// Ends the program when `kind` has no scripted answer and nobody may be answered for.
void endWithoutAnAnswer(
    Unanswered unanswered, const UiAnswers& answers, std::string_view kind, const std::string& title)
{
    // hasAnswer only looks; the answer is taken afterwards by the caller, so this check uses
    // nothing up.
    if (unanswered != Unanswered::EndProgram || answers.hasAnswer(kind)) {
        return;
    }
    std::string sentence = HeadlessUiBackend::kNobodyToAsk;
    // The 2 is the length of "%s". The title goes in as plain text, so percent signs in it have no
    // effect.
    sentence.replace(sentence.find("%s"), 2, title);
    std::size_t written = 0;
    while (written < sentence.size()) {
        // A write may accept only part of the sentence, so each turn continues from the first byte
        // not yet written.
        const ssize_t wrote = ::write(STDERR_FILENO, sentence.data() + written, sentence.size() - written);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // An unwritable standard error must not keep the program from ending, so the rest of the
        // sentence is dropped.
        if (wrote <= 0) {
            break;
        }
        written += static_cast<std::size_t>(wrote);
    }
    // Nothing of the program's state is safe to wind down in the middle of a question: end here.
    ::_exit(1);
}

std::size_t chooseButton(Unanswered unanswered, const Alert& alert)
{
    endWithoutAnAnswer(unanswered, alert.kit().answers(), ui_event::kAlert, alert.messageText());
    return alert.kit().answers().chooseAlertButton(alert.buttonTitles());
}

UiBackend::PanelChoice choosePaths(Unanswered unanswered, const SavePanel& panel)
{
    // A panel without a title is named by its message in the closing sentence.
    const std::string& title = panel.title().empty() ? panel.message() : panel.title();
    endWithoutAnAnswer(unanswered, panel.kit().answers(), ui_event::kPanel, title);
    return panel.kit().answers().choosePanelPaths();
}

} // namespace

HeadlessUiBackend::HeadlessUiBackend()
    : screens_{defaultMainScreen()}
{
}

HeadlessUiBackend::~HeadlessUiBackend() = default;

Screen HeadlessUiBackend::defaultMainScreen()
{
    // Both frames start at y 0 and only the height differs, so y grows upwards and the menu bar is
    // the strip from 1055 to 1080.
    return Screen{"Main", Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1055), 1};
}

std::optional<std::vector<Screen>> HeadlessUiBackend::screensFromJson(std::string_view text)
{
    const auto parsed = parseJson(text);
    if (!parsed || !parsed->is_array() || parsed->empty()) {
        return std::nullopt;
    }
    const auto rect = [](const Json& screen, const char* key) -> std::optional<Rect> {
        const Json* values = getArray(screen, key);
        if (values == nullptr || values->size() != 4) {
            return std::nullopt;
        }
        double numbers[4] = {};
        for (std::size_t i = 0; i < 4; ++i) {
            const Json& value = (*values)[i];
            if (!value.is_number() || !std::isfinite(value.get<double>())) {
                return std::nullopt;
            }
            numbers[i] = value.get<double>();
        }
        const Rect made(numbers[0], numbers[1], numbers[2], numbers[3]);
        // Finite numbers can still have an infinite sum: x 1e308 with width 1e308 puts the right
        // edge beyond the range of a double.
        if (numbers[2] < 0 || numbers[3] < 0 || !std::isfinite(made.maxX()) || !std::isfinite(made.maxY())) {
            return std::nullopt;
        }
        return made;
    };
    std::vector<Screen> screens;
    for (const Json& element : *parsed) {
        if (!element.is_object()) {
            return std::nullopt;
        }
        const auto frame = rect(element, "frame");
        const auto visible = rect(element, "visible");
        // One bad element rejects the whole list, so a caller never gets some of the described
        // screens.
        if (!frame || !visible) {
            return std::nullopt;
        }
        // The size is taken before the push: the second element sees 1 and becomes "Screen 2".
        const std::string name = screens.empty() ? "Main" : "Screen " + std::to_string(screens.size() + 1);
        screens.push_back(Screen{name, *frame, *visible, 1});
    }
    return screens;
}

std::optional<std::vector<Screen>> HeadlessUiBackend::screensFromEnvironment()
{
    if (!hasTestSeams()) {
        return std::nullopt;
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is not changed while the application runs.
    const char* value = std::getenv("CORVANE_TEST_SCREENS");
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    return screensFromJson(value);
}

void HeadlessUiBackend::setScreens(std::vector<Screen> screens)
{
    // Together with the constructor this keeps `screens_` from ever being empty.
    screens_ = screens.empty() ? std::vector<Screen>{defaultMainScreen()} : std::move(screens);
}

std::size_t HeadlessUiBackend::answerWaitingSheets()
{
    // Answering may show further sheets, which wait for the next call.
    std::vector<Answer> answers = std::move(waiting_);
    // A moved-from vector has no specified content, so it is emptied before the answers below can
    // add new sheets to it.
    waiting_.clear();
    for (Answer& answer : answers) {
        answer();
    }
    return answers.size();
}

std::vector<Screen> HeadlessUiBackend::screens() const
{
    return screens_;
}

std::size_t HeadlessUiBackend::runAlert(const Alert& alert)
{
    // The alert must already be owned by a shared_ptr, as shared_from_this throws otherwise.
    alerts_.push_back(alert.shared_from_this());
    return chooseButton(unanswered_, alert);
}

void HeadlessUiBackend::beginAlertSheet(const Alert& alert, const Window& /*parent*/, AlertAnswer answered)
{
    auto shown = alert.shared_from_this();
    alerts_.push_back(shown);
    // The mode is copied when the sheet is shown, so a later setUnanswered does not change this
    // sheet. The scripted answer is looked up only when the closure runs, so one added in between
    // still counts. `shown` keeps the alert alive until then.
    answerLater(alert.kit().mainQueue(), [unanswered = unanswered_, shown, answered = std::move(answered)] {
        answered(chooseButton(unanswered, *shown));
    });
}

UiBackend::PanelChoice HeadlessUiBackend::runPanel(const SavePanel& panel)
{
    panels_.push_back(panel.shared_from_this());
    return choosePaths(unanswered_, panel);
}

void HeadlessUiBackend::beginPanelSheet(const SavePanel& panel, const Window& /*parent*/, PanelAnswer answered)
{
    auto shown = panel.shared_from_this();
    panels_.push_back(shown);
    // The same timing as for alert sheets: mode fixed now, answer taken when the closure runs.
    answerLater(panel.kit().mainQueue(), [unanswered = unanswered_, shown, answered = std::move(answered)] {
        answered(choosePaths(unanswered, *shown));
    });
}

void HeadlessUiBackend::answerLater(MainQueue& queue, Answer answer)
{
    // The setting is read once per sheet. Switching back to Automatic does not release sheets
    // already held; they still need answerWaitingSheets.
    if (sheetAnswering_ == SheetAnswering::Manual) {
        waiting_.push_back(std::move(answer));
        return;
    }
    queue.post(std::move(answer), kDefaultModes);
}

// Nothing is drawn: the kit's objects hold all the state there is.
void HeadlessUiBackend::windowChanged(const Window& /*window*/) {}
void HeadlessUiBackend::windowDestroyed(const Window& /*window*/) {}
void HeadlessUiBackend::applicationChanged(const Application& /*application*/) {}
void HeadlessUiBackend::pointerChanged(const Pointer& /*pointer*/) {}

} // namespace cvii::platform
