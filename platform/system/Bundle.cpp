/*
 * Works out the folder layout around an executable from the text of its path, and reads two
 * version strings from a bundle's Info.plist. Bundle::current takes the running process's link
 * text, checks whether that text still names the running file, and hands both to
 * forExecutableLink, which drops a deletion marker and leaves the layout to forExecutable. Nothing
 * is cached, so each call to current or readBundleVersions goes to the file system again.
 */
#include "platform/system/Bundle.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/PropertyList.h"

namespace cvii::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeletedMarker = " (deleted)";
constexpr const char* kSelfLink = "/proc/self/exe";

bool isBundleFolderName(const fs::path& name)
{
    const std::string text = name.string();
    // The length test refuses a folder called just ".app", which has 4 characters; "X.app" has 5
    // and passes.
    return text.size() > 4 && text.ends_with(".app");
}

Result<std::string> readLinkText(const char* link)
{
    std::string text(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link, text.data(), text.size());
        if (length < 0) {
            return posixError(errno, std::string("cannot read ") + link);
        }
        // readlink cuts a long target without saying so, so a completely filled buffer proves
        // nothing: 255 bytes in 256 are taken as whole, 256 lead to another read with 512.
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.resize(text.size() * 2); // possibly cut short: read again with more room
    }
}

bool isSameFile(const struct stat& a, const struct stat& b)
{
    // Inode numbers are unique only within one device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

Bundle Bundle::forExecutable(const fs::path& executable)
{
    Bundle bundle;
    bundle.executablePath = executable.lexically_normal();
    bundle.executableFolder = bundle.executablePath.parent_path();

    const fs::path macOS = bundle.executableFolder;
    const fs::path contents = macOS.parent_path();
    const fs::path app = contents.parent_path();
    // A path ending in a slash has no file name, yet its parent_path is the folder itself; without
    // the first test "X.app/Contents/MacOS/" would pass as an executable.
    if (bundle.executablePath.has_filename() && macOS.filename() == "MacOS" && contents.filename() == "Contents" &&
        isBundleFolderName(app.filename())) {
        bundle.inBundle = true;
        bundle.bundlePath = app;
        bundle.contentsPath = contents;
        bundle.resourcePath = contents / "Resources";
        bundle.infoPlistPath = contents / "Info.plist";
    }
    return bundle;
}

Bundle Bundle::forExecutableLink(std::string_view linkText, bool linkNamesRunningFile)
{
    if (linkNamesRunningFile || !linkText.ends_with(kDeletedMarker)) {
        return forExecutable(fs::path(linkText));
    }
    linkText.remove_suffix(kDeletedMarker.size());
    // The layout still comes from the old path, so executablePath may now name nothing or a
    // replacement file.
    Bundle bundle = forExecutable(fs::path(linkText));
    bundle.executableDeleted = true;
    return bundle;
}

Result<Bundle> Bundle::current()
{
    auto text = readLinkText(kSelfLink);
    if (!text) {
        return std::move(text).error();
    }
    // The magic link reaches the running file even when its name is gone; compare it with whatever the link's
    // text names now, which may be nothing, another file, or (for a file really named "... (deleted)") itself.
    struct stat running = {};
    struct stat named = {};
    // A failed stat counts as "not the same file", which matters only when the text ends in the
    // marker.
    const bool linkNamesRunningFile =
        ::stat(kSelfLink, &running) == 0 && ::stat(text->c_str(), &named) == 0 && isSameFile(running, named);
    return forExecutableLink(*text, linkNamesRunningFile);
}

BundleVersions readBundleVersions(const Bundle& bundle)
{
    constexpr std::size_t kInfoPlistMaxBytes = 1 << 20;
    if (!bundle.inBundle) {
        return {};
    }
    const auto bytes = readRegularFile(bundle.infoPlistPath, kInfoPlistMaxBytes, Links::Follow);
    if (!bytes) {
        return {};
    }
    auto values =
        decodeDictionaryStrings(*bytes, {"CFBundleVersion", "CFBundleShortVersionString"}, kInfoPlistMaxBytes);
    if (!values) {
        return {};
    }
    BundleVersions versions;
    if (auto found = values->find("CFBundleVersion"); found != values->end()) {
        versions.build = found->second;
    }
    if (auto found = values->find("CFBundleShortVersionString"); found != values->end()) {
        versions.version = found->second;
    }
    return versions;
}

} // namespace cvii::platform
