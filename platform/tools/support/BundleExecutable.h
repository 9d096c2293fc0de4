// The executable of an application bundle, as the signature tool and the launcher both find it.
#pragma once

#include <filesystem>
#include <string>

#include "common/Result.h"

namespace cvii::tools {

// The executable's file name inside "<bundle>/Contents/MacOS/": the CFBundleExecutable string of
// "<bundle>/Contents/Info.plist" (an XML property list, read with a 1 MiB cap and never through a link), else the
// bundle's folder name without its extension (".app", ".framework", ...) when there is no Info.plist or it names no executable.
// Errors, domain "Bundle": a name that is empty, ".", ".." or holds "/" or a control character (a line break in it
// could forge a line of the signature display); an Info.plist that cannot be read.
Result<std::string> bundleExecutableName(const std::filesystem::path& bundle);

} // namespace cvii::tools
