#include "platform/ui/HeadlessUiBackend.h"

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
