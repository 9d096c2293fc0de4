/*
 * Builds the menu entry as text from the application's path, then writes it below the home folder.
 * A path the entry cannot carry yields no text, and the write is then refused.
 */
#include "installer/DesktopEntry.h"

#include <system_error>

#include "common/Files.h"
#include "common/Utf8.h"
#include "installer/InstallerTools.h"

namespace cvii::installer {

namespace fs = std::filesystem;

fs::path desktopEntryPath(const fs::path& home)
{
    return home / ".local/share/applications/corvane-ii.desktop";
}

std::optional<std::string> desktopEntryText(const fs::path& application)
{
    const std::string executable = (application / "Contents/MacOS/CorvaneII").string();
    if (!isValidUtf8(executable)) {
        return std::nullopt;
    }
    // Exec takes one quoted argument: inside the quotes ", `, $ and \ get a backslash, a field code's % is doubled,
    // and the value's own string escaping doubles every backslash once more.
    std::string quoted = "\"";
    for (const char c : executable) {
        // A newline, for one, would end the Exec line early. The cast matters where char is
        // signed: UTF-8 bytes from 0x80 up would be negative and pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
        // For `$` the output is `\\$`: the string unescaping leaves `\$`, and the quoting rule
        // then leaves `$`.
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
        } else if (c == '\\') {
            // Three here and the character itself below make four, which the two unescapings
            // reduce to one.
            quoted += "\\\\\\";
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane II\n"
           "Comment=Capture, recover and play movie discs\n"
           "Exec=" +
        quoted +
        "\n"
        "Icon=media-optical\n"
        "Terminal=false\n"
        "Categories=AudioVideo;Video;\n";
}

Status writeDesktopEntry(const fs::path& home, const fs::path& application)
{
    // The text comes first, so an unusable path fails before any folder is created.
    const std::optional<std::string> text = desktopEntryText(application);
    if (!text) {
        return installError(kInstallEntryUnwritable);
    }
    const fs::path entry = desktopEntryPath(home);
    std::error_code error;
    fs::create_directories(entry.parent_path(), error);
    if (error) {
        return posixError(error.value(), "the applications folder");
    }
    return writeFileAtomically(entry, *text, 0644);
}

} // namespace cvii::installer
