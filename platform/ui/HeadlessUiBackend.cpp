#include "platform/ui/HeadlessUiBackend.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/Json.h"
#include "platform/system/SystemPrograms.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiSavePanel.h"

namespace cvii::platform {

namespace {

std::size_t chooseButton(const Alert& alert)
{
    return alert.kit().answers().chooseAlertButton(alert.buttonTitles());
}

} // namespace

HeadlessUiBackend::HeadlessUiBackend()
    : screens_{defaultMainScreen()}
{
}

HeadlessUiBackend::~HeadlessUiBackend() = default;

Screen HeadlessUiBackend::defaultMainScreen()
{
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
        if (!frame || !visible) {
            return std::nullopt;
        }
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
    screens_ = screens.empty() ? std::vector<Screen>{defaultMainScreen()} : std::move(screens);
}

std::size_t HeadlessUiBackend::answerWaitingSheets()
{
    // Answering may show further sheets, which wait for the next call.
    std::vector<Answer> answers = std::move(waiting_);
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
    alerts_.push_back(alert.shared_from_this());
    return chooseButton(alert);
}

void HeadlessUiBackend::beginAlertSheet(const Alert& alert, const Window& /*parent*/, AlertAnswer answered)
{
    auto shown = alert.shared_from_this();
    alerts_.push_back(shown);
    answerLater(alert.kit().mainQueue(), [shown, answered = std::move(answered)] { answered(chooseButton(*shown)); });
}

UiBackend::PanelChoice HeadlessUiBackend::runPanel(const SavePanel& panel)
{
    panels_.push_back(panel.shared_from_this());
    return panel.kit().answers().choosePanelPaths();
}

void HeadlessUiBackend::beginPanelSheet(const SavePanel& panel, const Window& /*parent*/, PanelAnswer answered)
{
    auto shown = panel.shared_from_this();
    panels_.push_back(shown);
    answerLater(panel.kit().mainQueue(), [shown, answered = std::move(answered)] {
        answered(shown->kit().answers().choosePanelPaths());
    });
}

void HeadlessUiBackend::answerLater(MainQueue& queue, Answer answer)
{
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
