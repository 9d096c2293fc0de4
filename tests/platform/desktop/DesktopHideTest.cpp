// Hiding the application on the desktop: its shown windows are minimised (the X server's iconify request, which a
// window manager carries out), and showing it again brings them back on the screen.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/XWindows.h"

// Last: Xlib's macros would clash with the kit's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace cvii::platform::test_desktop {
namespace {

// The part of a window manager that minimising needs (there is none on the private display): a window whose
// program asks for it to be iconic (WM_CHANGE_STATE to the root window) is unmapped and marked iconic, and it
// comes back when the program maps it again.
class IconifyingManager {
public:
    explicit IconifyingManager(const std::string& display)
        : x_(XOpenDisplay(display.c_str()))
    {
        if (x_ != nullptr) {
            XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
            changeState_ = XInternAtom(x_, "WM_CHANGE_STATE", False);
            wmState_ = XInternAtom(x_, "WM_STATE", False);
            XSync(x_, False);
        }
    }
    IconifyingManager(const IconifyingManager&) = delete;
    IconifyingManager& operator=(const IconifyingManager&) = delete;
    ~IconifyingManager()
    {
        if (x_ != nullptr) {
            XCloseDisplay(x_);
        }
    }

    bool ready() const { return x_ != nullptr; }

    // Carries out the requests that arrived.
    void handle()
    {
        while (XPending(x_) > 0) {
            XEvent event;
            XNextEvent(x_, &event);
            if (event.type != ClientMessage || event.xclient.message_type != changeState_ ||
                event.xclient.data.l[0] != IconicState) {
                continue;
            }
            const ::Window window = event.xclient.window;
            long state[2] = {IconicState, 0};
            XChangeProperty(
                x_, window, wmState_, wmState_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
            XUnmapWindow(x_, window);
            XFlush(x_);
            iconified.push_back(window);
        }
    }

    bool viewable(unsigned long window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(x_, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    std::vector<unsigned long> iconified;

private:
    Display* x_;
    Atom changeState_ = 0;
    Atom wmState_ = 0;
};

class DesktopHideTest : public DesktopKitTest {};

TEST_F(DesktopHideTest, HidingMinimisesTheShownWindowsAndShowAllBringsThemBack)
{
    ASSERT_TRUE(ready());
    IconifyingManager manager(display().name());
    ASSERT_TRUE(manager.ready());
    auto bar = std::make_unique<Menu>();
    Menu& application =
        bar->addItem(std::make_unique<MenuItem>("Corvane II")).setSubmenu(std::make_unique<Menu>("Corvane II"));
    application.addItem("Hide Corvane II", "hide:", "h");
    application.addItem("Show All", "unhideAllApplications:", "");
    app().setMainMenu(std::move(bar));
    std::vector<std::unique_ptr<cvii::platform::Window>> windows;
    for (const char* title : {"First", "Second"}) {
        windows.push_back(std::make_unique<cvii::platform::Window>(
            kit(), Rect(0, 0, 300, 200), WindowStyleMask{WindowStyle::Titled, WindowStyle::Closable}));
        windows.back()->setTitle(title);
        windows.back()->makeKeyAndOrderFront();
    }
    std::vector<unsigned long> ids;
    for (const auto& window : windows) {
        ASSERT_TRUE(runUntilDrawn(*window));
        ids.push_back(xWindowId(gtkWindow(*window)));
    }
    const auto all = [&](bool shown) {
        for (const unsigned long id : ids) {
            if (manager.viewable(id) != shown) {
                return false;
            }
        }
        return true;
    };

    // Ctrl+H on the key window, as a person hides the application.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(ids.back()), "key", "ctrl+h"}));
    EXPECT_TRUE(runUntil(
        [&] {
            manager.handle();
            return manager.iconified.size() == ids.size() && all(false);
        },
        10s))
        << manager.iconified.size() << " of " << ids.size() << " windows asked to be minimised";
    EXPECT_TRUE(app().isHidden());

    // Show All, picked on the drawn menu bar.
    ASSERT_TRUE(backend().clickMenuItem({"Corvane II", "Show All"}));
    EXPECT_TRUE(runUntil([&] { return all(true); }, 10s)) << "the windows did not come back";
}

} // namespace
} // namespace cvii::platform::test_desktop
