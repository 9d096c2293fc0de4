// Windows built the way the programs build theirs, for the tests that look at what the desktop draws of them: the
// setup and upgrade progress window, the main window's footer, the player's control strip and loading notice, and
// the camera sheet's picker. Each scene names the views a person reads and the spinners that must turn.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiKit.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/desktop/DesktopKitFixture.h"

namespace cvii::platform::test_desktop {

struct Scene {
    std::unique_ptr<Window> window;
    std::vector<std::shared_ptr<View>> texts;
    std::vector<std::shared_ptr<ProgressIndicator>> spinners;
};

// A spinner beside a heading and a secondary text, on the theme's window colour; the spinner animating.
Scene progressWindow(UiKit& kit);
// A small secondary note on the window's own near-black.
Scene mainWindowFooter(UiKit& kit);
// The control strip: its own dark appearance over nearly opaque black, on the black window, with two time labels.
Scene playerStrip(UiKit& kit);
// The loading notice over the black window: a small spinner of the dark appearance above a white message.
Scene playerLoading(UiKit& kit);
// A pop-up button showing a camera's name, on the window's colour.
Scene cameraPicker(UiKit& kit);

// A scene shown in the application's appearance, as a test case.
struct SceneCase {
    std::string what;
    Appearance application;
    std::function<Scene(UiKit&)> build;
    int spinnerDiameter = 0; // the size of its spinner, in points (none: 0)
};

inline void PrintTo(const SceneCase& wanted, std::ostream* out)
{
    *out << wanted.what;
}

inline std::string sceneCaseName(const testing::TestParamInfo<SceneCase>& param)
{
    return param.param.what;
}

class SceneTest
    : public DesktopKitTest
    , public testing::WithParamInterface<SceneCase> {
protected:
    // The case's scene, built with the application in its appearance, shown and drawn.
    Scene showScene()
    {
        const SceneCase& wanted = GetParam();
        app().setAppearance(wanted.application);
        Scene scene = wanted.build(kit());
        scene.window->makeKeyAndOrderFront();
        EXPECT_TRUE(runUntilDrawn(*scene.window));
        settle();
        return scene;
    }
};

} // namespace cvii::platform::test_desktop
