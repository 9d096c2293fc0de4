// icon_livery: gives the installed application and its Desktop shortcut the icon of one colour theme.
//
//   icon_livery --check-signature-policy <application>   prints "protected" or "customizable"
//   icon_livery --validate [theme]                        says whether the theme is known
//   icon_livery [theme]                                   themes ~/Applications/Corvane II.app
//
// The theme pictures are "<theme>.png" in the folder "theme-icons" beside the executable. An application signed
// with an identity keeps its icon. On Linux the Desktop shortcut is a symbolic link named "Corvane II" in
// ~/Desktop; any other item there resolves to itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/Streams.h"

namespace cvii::icon_livery {

// Whether the icon of the application at `app` must be left alone: true when its signature names an authority (it
// is signed with an identity) or cannot be read at all, a missing item included; false for an unsigned or ad hoc
// signed one. Asks the signature tool at its build-setting path ("-d --verbose=2").
bool preservesAppSignature(const std::filesystem::path& app);

// Runs the tool and prints its outcome; returns the exit status. `programPath` is its argument 0, which locates
// "theme-icons"; `arguments` come after it. An answer that cannot be written whole is status 1.
int run(const std::string& programPath, const std::vector<std::string>& arguments, Streams& streams);

} // namespace cvii::icon_livery
