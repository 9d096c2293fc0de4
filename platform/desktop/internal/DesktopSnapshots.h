// Pictures of the desktop backend's windows for tests and the demo: in builds with test seams, when
// CORVANE_TEST_SNAPSHOTS names a folder, a PNG of each toplevel window (the kit's windows, alerts, panels) once it
// has been drawn after being shown, and of every toplevel still shown when the program ends (the application
// terminates, or the backend goes). A sheet is in its window's pictures.
//
// Files: "<n>-<title>.png" for a window drawn after being shown and "end-<n>-<title>.png" at the end, where n
// counts the pictures taken (three digits, from 001) and the title has '/' and control characters replaced by
// '-' (an untitled window is "window"). Each file is written whole under a temporary name and renamed into place.
// The picture is the window's widget as GTK draws it (gsk_renderer_render_texture), at its size in pixels. Beside
// each picture, "<n>-<title>.widgets.json" lists what the window shows a person (DesktopWidgetReport.h). SIGUSR2
// (SIGUSR1 is the web engine's) asks for a picture of every toplevel shown now, named as those taken after being shown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "common/Result.h"
#include "platform/core/Lifetime.h"

namespace cvii::platform {

// Main thread only. GTK must have been started.
class DesktopSnapshots {
public:
    // Starts watching GTK's toplevels.
    explicit DesktopSnapshots(std::filesystem::path folder);
    DesktopSnapshots(const DesktopSnapshots&) = delete;
    DesktopSnapshots& operator=(const DesktopSnapshots&) = delete;
    ~DesktopSnapshots();

    // The folder CORVANE_TEST_SNAPSHOTS names, in builds with test seams; nullopt when unset or empty, and in every
    // build without them.
    static std::optional<std::filesystem::path> folderFromEnvironment();

    // `window` has just been shown: its picture is taken after its next frame is painted.
    void windowShown(GtkWindow* window);
    // The pictures of every toplevel shown now, as the program ends.
    void takeAll();

    // Writes the picture of `window` (a realised widget) to `file`.
    static Status writePng(GtkWidget* window, const std::filesystem::path& file);

    // The file name for a picture (see above).
    static std::string fileName(int number, const std::string& title, bool atEnd);

private:
    void take(GtkWindow* window, bool atEnd);
    void takeShown(bool atEnd);

    static void toplevelsChanged(GListModel* toplevels, guint position, guint removed, guint added, gpointer self);

    std::filesystem::path folder_;
    int taken_ = 0;
    gulong watch_ = 0;
    guint retake_ = 0;
    LifetimeToken lifetime_;
};

} // namespace cvii::platform
