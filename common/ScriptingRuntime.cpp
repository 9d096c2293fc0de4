/*
 * Looks up one string in parsed JSON, copying the fallback when there is none.
 */
#include "common/ScriptingRuntime.h"

#include "common/Json.h"

namespace cvii {

std::string scriptingInterpreter(const Json& scriptingRuntime, std::string_view fallback)
{
    return getString(scriptingRuntime, "python").value_or(std::string(fallback));
}

} // namespace cvii
