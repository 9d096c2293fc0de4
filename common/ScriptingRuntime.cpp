#include "common/ScriptingRuntime.h"

#include "common/Json.h"

namespace cvii {

std::string scriptingInterpreter(const Json& scriptingRuntime)
{
    return getString(scriptingRuntime, "python").value_or(std::string(kDefaultScriptingInterpreter));
}

} // namespace cvii
