// The common frame of the stand-in tools' run(): the work, its outcome printed, nothing thrown out.
#pragma once

#include <functional>

#include "common/Streams.h"

namespace cvii::tools {

// Carries out `work` and prints its outcome. An exception escaping the work prints `onException` instead; an
// outcome that cannot be written exits 1 with nothing more said. Returns the exit status.
int runGuarded(const std::function<ToolOutcome()>& work, const ToolOutcome& onException, Streams& streams);

} // namespace cvii::tools
