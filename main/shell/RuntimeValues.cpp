#include "main/shell/RuntimeValues.h"

#include <string_view>
#include <utility>

#include "common/Files.h"
#include "common/Paths.h"
#include "common/ScriptingRuntime.h"
#include "main/shell/EnginePages.h"
#include "platform/system/SystemPrograms.h"

namespace cvii::shell {

namespace fs = std::filesystem;

namespace {

// Absent when the file is missing, unreadable, oversized or not a JSON object, or when one of its top-level
// values is not a string: a session record that does not hold what it should is not trusted in part.
std::optional<std::map<std::string, std::string>> readLocalSession(const fs::path& file)
{
    auto bytes = readRegularFile(file, kMaxEngineFileBytes, Links::Follow);
    if (!bytes) {
        return std::nullopt;
    }
    auto object = parseJsonObject(*bytes);
    if (!object) {
        return std::nullopt;
    }
    std::map<std::string, std::string> session;
    for (const auto& member : object->items()) {
        auto text = getString(*object, member.key());
        if (!text) {
            return std::nullopt;
        }
        session.emplace(member.key(), *std::move(text));
    }
    return session;
}

} // namespace

RuntimeValues readRuntimeValues(const fs::path& home)
{
    RuntimeValues values;
    values.applicationRuntime = currentRuntimeFolder(home);
    values.legacyRuntime = legacyRuntimeFolder(home);
    // Any entry at a path counts, a dangling symbolic link too.
    values.support = runtimeFolder(home);
    values.statusURL = engineAddress("/api/workspace");
    values.dashboardURL = engineAddress("/");

    values.runtimeConfiguration =
        readJsonObjectFile(values.support / kEngineConfigurationFile, kMaxEngineFileBytes, Links::Follow);
    values.freshInstallation = getString(values.runtimeConfiguration, "installation") == "fresh";

    values.localSession = readLocalSession(values.support / kLocalSessionFile);
    if (values.localSession) {
        if (auto token = values.localSession->find("token"); token != values.localSession->end()) {
            values.localSessionToken = token->second;
        }
    }

    values.scriptingRuntime =
        readJsonObjectFile(values.support / kScriptingRuntimeFile, kMaxEngineFileBytes, Links::Follow);
    values.pythonExecutable = scriptingInterpreter(values.scriptingRuntime, platform::kPython3Path);

    values.libraryMovieExtensions = {
        "mkv", "mp4", "m4v", "mov", "avi", "webm", "m2ts", "mts", "ts", "mpg", "mpeg", "vob"};
    return values;
}

} // namespace cvii::shell
