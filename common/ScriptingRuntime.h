// The engine's scripting interpreter, as "scripting-runtime.json" names it.
#pragma once

#include <string>
#include <string_view>

#include "common/JsonFwd.h"

namespace cvii {

// The "python" member of a scripting-runtime object when it is a string, else `fallback` (the system's interpreter
// from the table of system programs, platform/system/SystemPrograms.h).
std::string scriptingInterpreter(const Json& scriptingRuntime, std::string_view fallback);

} // namespace cvii
