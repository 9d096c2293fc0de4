// The updater's one kind of failure of its own: a finished sentence that the user reads unchanged, in the alert and
// in the result file. Failures the platform reports (file operations, process starts) keep their own Error.
#pragma once

#include <string>

#include "common/Result.h"

namespace cvii::updater {

inline constexpr const char* kUpdateErrorDomain = "CVIIUpdateError";

// An Error of the updater's own domain whose message is `sentence`.
Error updateFailure(std::string sentence);

} // namespace cvii::updater
