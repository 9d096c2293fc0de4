// A private X server for the desktop tests: Xvfb on a display number reserved for it (see XvfbDisplay.cpp: parallel
// test processes, also in network namespaces of their own, never share one), one 1920x1080x24 screen, no TCP
// listener. The server is ended and waited for
// when the object goes.
//
//     class MyDesktopTest : public ::testing::Test {
//     protected:
//         static void SetUpTestSuite() { display = test::XvfbDisplay::start(); }
//         static void TearDownTestSuite() { display.reset(); }
//         static inline std::unique_ptr<test::XvfbDisplay> display;
//     };
//
// ctest runs each test in a process of its own, so a suite's display is in practice the process's: GTK opens its
// display once per process and cannot move to another.
#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

namespace cvii::test {

class XvfbDisplay {
public:
    // Starts the server and waits until it accepts connections; sets DISPLAY to it and GDK_BACKEND to x11 for
    // this process (and so for the children it starts). A server that cannot start fails the current test (a
    // fatal gtest failure) and gives nullptr.
    static std::unique_ptr<XvfbDisplay> start();

    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    // Ends the server (SIGTERM, then SIGKILL after two seconds) and waits for it.
    ~XvfbDisplay();

    // ":<number>".
    const std::string& name() const { return name_; }
    // The file whose lock reserves display `number` while its server lives (scripts/private-xvfb.sh takes the same).
    static std::string reservationFile(int number);
    pid_t pid() const { return pid_; }
    // Kills the server now, as a display that goes away would (for the lost-display tests); the destructor then
    // only reaps it.
    void kill();

private:
    XvfbDisplay(pid_t pid, std::string name);

    pid_t pid_;
    std::string name_;
    bool reaped_ = false;
};

} // namespace cvii::test
