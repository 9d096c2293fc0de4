// Pictures of the desktop backend's windows for tests and the demo: in builds with test seams, when
// CORVANE_TEST_SNAPSHOTS names a folder, a PNG of each window once it has been drawn after being shown, and of
// every window still shown when the program ends (the application terminates, or the backend goes).
//
// Files: "<n>-<title>.png" for a window drawn after being shown and "end-<n>-<title>.png" at the end, where n
// counts the pictures taken (three digits, from 001) and the title has '/' and control characters replaced by
// '-' (an untitled window is "window"). Each file is written whole under a temporary name and renamed into place.
// The picture is the window's widget as GTK draws it (gsk_renderer_render_texture), at its size in pixels.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "common/Result.h"

namespace cvii::platform {

class DesktopWindows;
struct DesktopWindow;

// Main thread only. GTK must have been started.
class DesktopSnapshots {
public:
    explicit DesktopSnapshots(std::filesystem::path folder);

    // The folder CORVANE_TEST_SNAPSHOTS names, in builds with test seams; nullopt when unset or empty, and in every
    // build without them.
    static std::optional<std::filesystem::path> folderFromEnvironment();

    // `window` has just been shown: its picture is taken after its next frame is painted.
    void windowShown(DesktopWindow& window);
    // The pictures of every window in `windows` that is shown now, as the program ends.
    void takeAll(const DesktopWindows& windows);

    // Writes the picture of `window` (a realised widget) to `file`.
    static Status writePng(GtkWidget* window, const std::filesystem::path& file);

    // The file name for a picture (see above).
    static std::string fileName(int number, const std::string& title, bool atEnd);

private:
    void take(GtkWindow* window, bool atEnd);

    std::filesystem::path folder_;
    int taken_ = 0;
};

} // namespace cvii::platform
