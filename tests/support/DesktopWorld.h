// A desktop of the test's own for the applications registry: desktop entries with their MIME cache (as
// update-desktop-database keeps it) and a MIME glob list under "<root>/data", the default applications in
// "<root>/config/mimeapps.list", and the XDG variables pointing there (so that no application or setting of the
// machine shows through). Set it up before GIO is first asked, which
// means in the first process of a fresh-process test (FreshProcess.h).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::test {

class DesktopWorld {
public:
    DesktopWorld(const Sandbox& sandbox, ScopedEnvironment& environment)
        : sandbox_(sandbox)
    {
        sandbox_.makeFolder("data/applications");
        sandbox_.makeFolder("system-data");
        sandbox_.makeFolder("config");
        sandbox_.makeFolder("system-config");
        environment.set("XDG_DATA_HOME", sandbox_.path("data").string());
        environment.set("XDG_DATA_DIRS", sandbox_.path("system-data").string());
        environment.set("XDG_CONFIG_HOME", sandbox_.path("config").string());
        environment.set("XDG_CONFIG_DIRS", sandbox_.path("system-config").string());
        environment.set("XDG_CURRENT_DESKTOP", std::nullopt);
    }

    // Files named `pattern` ("*.mkv") are of `type`.
    void addGlob(std::string_view type, std::string_view pattern)
    {
        globs_ += "50:" + std::string(type) + ":" + std::string(pattern) + "\n";
        sandbox_.writeFile("data/mime/globs2", globs_);
    }
    // "<id>" ("alpha.desktop") named `name`, for `types`, running `exec` (the desktop entry's Exec line).
    void addApplication(
        std::string_view id, std::string_view name, const std::vector<std::string>& types, std::string_view exec)
    {
        std::string mime;
        for (const auto& type : types) {
            mime += type + ";";
        }
        sandbox_.writeFile(
            "data/applications/" + std::string(id),
            "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" + std::string(exec) +
                "\nMimeType=" + mime + "\n");
        for (const auto& type : types) {
            cache_[type] += std::string(id) + ";";
        }
        std::string cache = "[MIME Cache]\n";
        for (const auto& [type, ids] : cache_) {
            cache += type + "=" + ids + "\n";
        }
        sandbox_.writeFile("data/applications/mimeinfo.cache", cache);
    }
    void setDefault(std::string_view type, std::string_view id)
    {
        defaults_ += std::string(type) + "=" + std::string(id) + "\n";
        sandbox_.writeFile("config/mimeapps.list", "[Default Applications]\n" + defaults_);
    }

private:
    const Sandbox& sandbox_;
    std::string globs_;
    std::map<std::string, std::string> cache_; // type -> "a.desktop;b.desktop;"
    std::string defaults_;
};

} // namespace cvii::test
