// The UI backend for a machine without a display: it shows nothing and answers alerts and panels from the kit's
// UiAnswers, as a person would click.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/MainQueue.h"
#include "platform/ui/UiBackend.h"

namespace cvii::platform {

// Main thread only.
//
// Answers: an alert presses the button named by the next "alert" answer (the first button when none is
// scripted); a panel takes the next "panel" answer (cancelled when none is scripted). A modal alert or panel is
// answered at once. A sheet is answered from a task posted to the kit's main queue for the Default mode (while
// an application-modal session runs, the rest of the application takes no input), or, with
// SheetAnswering::Manual, only when the test calls answerWaitingSheets().
//
// Nobody to ask: in a build without test seams a question with no scripted answer is never answered for the person
// it is meant for; the program ends at once with one sentence on standard error and status 1
// (Unanswered::EndProgram). Builds with test seams give such a question its default (Unanswered::Default), which
// tests rely on; a test may choose either.
//
// Control side for tests: the screens, the way sheets are answered, and everything shown so far.
class HeadlessUiBackend final : public UiBackend {
public:
    enum class SheetAnswering {
        Automatic, // through the main queue (the default)
        Manual, // held until answerWaitingSheets()
    };

    enum class Unanswered {
        Default, // an alert presses its first button, a panel is cancelled
        EndProgram, // the program ends with kNobodyToAsk (the title filled in) and status 1
    };
    // The sentence a program ends with when a question has nobody to answer it; "%s" stands for its title.
    static constexpr const char* kNobodyToAsk =
        "Nobody can answer \u201c%s\u201d: there is no display to show it on and no scripted answer, so the program "
        "stops without answering.\n";

    HeadlessUiBackend();
    ~HeadlessUiBackend() override;

    void setUnanswered(Unanswered unanswered) { unanswered_ = unanswered; }
    Unanswered unanswered() const { return unanswered_; }

    // "Main": 1920 x 1080 points at the origin; its visible frame leaves out a 25-point menu bar at the top.
    static Screen defaultMainScreen();
    // Replaces the screens, the main one first; an empty list puts the default main screen back.
    void setScreens(std::vector<Screen> screens);
    // Screens described as JSON, [{"frame":[x,y,w,h],"visible":[x,y,w,h]}, ...], the main one first ("Main", then
    // "Screen 2", ...). Nothing for text that is not such a non-empty list of finite numbers with sizes not below
    // zero.
    static std::optional<std::vector<Screen>> screensFromJson(std::string_view text);
    // In builds with test seams, the screens of CORVANE_TEST_SCREENS (as screensFromJson); unset, empty or
    // invalid (and every build without the seams) keeps the default screen.
    static std::optional<std::vector<Screen>> screensFromEnvironment();

    void setSheetAnswering(SheetAnswering answering) { sheetAnswering_ = answering; }
    // Answers the sheets held so far (SheetAnswering::Manual), in the order they were shown; returns how many.
    std::size_t answerWaitingSheets();
    std::size_t waitingSheetCount() const { return waiting_.size(); }

    // Every alert and panel shown so far, in order (a sheet when it was attached). They are kept for the
    // backend's life, so that a test can look at them after their owners let go.
    const std::vector<std::shared_ptr<const Alert>>& alertsShown() const { return alerts_; }
    const std::vector<std::shared_ptr<const SavePanel>>& panelsShown() const { return panels_; }

    std::vector<Screen> screens() const override;
    std::size_t runAlert(const Alert& alert) override;
    void beginAlertSheet(const Alert& alert, const Window& parent, AlertAnswer answered) override;
    PanelChoice runPanel(const SavePanel& panel) override;
    void beginPanelSheet(const SavePanel& panel, const Window& parent, PanelAnswer answered) override;
    void windowChanged(const Window& window) override;
    void windowDestroyed(const Window& window) override;
    void applicationChanged(const Application& application) override;
    void pointerChanged(const Pointer& pointer) override;

private:
    using Answer = std::function<void()>;

    void answerLater(MainQueue& queue, Answer answer);

    std::vector<Screen> screens_;
    SheetAnswering sheetAnswering_ = SheetAnswering::Automatic;
#ifdef CORVANE_TEST_SEAMS
    Unanswered unanswered_ = Unanswered::Default;
#else
    Unanswered unanswered_ = Unanswered::EndProgram;
#endif
    std::vector<Answer> waiting_;
    std::vector<std::shared_ptr<const Alert>> alerts_;
    std::vector<std::shared_ptr<const SavePanel>> panels_;
};

} // namespace cvii::platform
