// Open With: a sheet on the Movies window listing every application the desktop registers for a movie file, the
// default one first and marked, and the launch of the one the user picks with the file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/apps/DesktopApplications.h"
#include "platform/core/Lifetime.h"

namespace cvii::platform {
class UiKit;
class Window;
} // namespace cvii::platform

namespace cvii::shell {

// One line of the sheet's list.
struct OpenWithChoice {
    platform::DesktopApplication application;
    bool isDefault = false;

    // The name, with " (Default)" after the default application's.
    std::string title() const;
};

// The registered applications in the sheet's order: the default first (when it is among them), then the others by
// name as a person reads them (the user's locale, case-insensitive, digits by their value), equal names by desktop
// id.
std::vector<OpenWithChoice> openWithChoices(const platform::FileApplications& found);

// Main thread only.
class OpenWith {
public:
    explicit OpenWith(platform::UiKit& kit);

    // Shows the "Open With" sheet for `movie` (a library movie already checked) on `parent`, which must outlive the
    // sheet; returns at once. "Open" launches the selected application with the file (journalled as
    // "workspace-open" with "url" and "app"); an application that cannot be started brings "Could not open movie"
    // on `parent`. Without any registered application the sheet only says so.
    void choose(const std::filesystem::path& movie, platform::Window& parent);

private:
    platform::UiKit& kit_;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::shell
