// The engine's scripting interpreter, as "scripting-runtime.json" names it.
#pragma once

#include <string>
#include <string_view>

#include "common/JsonFwd.h"

namespace cvii {

// The interpreter used when "scripting-runtime.json" names none.
inline constexpr std::string_view kDefaultScriptingInterpreter = "/usr/bin/python3";

// The "python" member of a scripting-runtime object when it is a string, else the default interpreter.
std::string scriptingInterpreter(const Json& scriptingRuntime);

} // namespace cvii
