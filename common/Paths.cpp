#include "common/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "common/Files.h"

namespace cvii {

namespace fs = std::filesystem;

namespace {

// The value of environment variable `name` when it is set to an absolute path, else nothing.
std::optional<fs::path> absoluteFromEnvironment(const char* name)
{
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read-only use; nobody here sets it
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

fs::path homeFromPasswordEntry()
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<char> buffer(size);
        struct passwd entry{};
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            size *= 2;
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
            return {};
        }
        return fs::path(found->pw_dir);
    }
    return {};
}

} // namespace

fs::path homeFolder()
{
    if (auto home = absoluteFromEnvironment("HOME")) {
        return *home;
    }
    return homeFromPasswordEntry();
}

fs::path temporaryFolder()
{
    fs::path folder = absoluteFromEnvironment("TMPDIR").value_or(fs::path("/tmp"));
    std::error_code error;
    fs::path resolved = fs::canonical(folder, error);
    if (!error) {
        return resolved;
    }
    // Not there (or not reachable): the path as given, without a trailing "/" (macOS's TMPDIR has one).
    folder = folder.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    return folder;
}

namespace {

// Whether the file system has an entry at `path`, of any kind (a dangling symbolic link counts). A path that
// cannot be looked at counts as present, so a doubt never makes the caller prefer another folder.
bool hasEntry(const fs::path& path)
{
    return fileEntryAt(path) != FileEntry::Absent;
}

} // namespace

fs::path currentRuntimeFolder(const fs::path& home)
{
    return supportFolder(home) / "Runtime";
}

fs::path legacyRuntimeFolder(const fs::path& home)
{
    return home / "Documents" / "Inkstead" / "Corvane II" / "Runtime";
}

fs::path runtimeFolder(const fs::path& home)
{
    fs::path current = currentRuntimeFolder(home);
    if (hasEntry(current)) {
        return current;
    }
    fs::path older = legacyRuntimeFolder(home);
    if (hasEntry(older)) {
        return older;
    }
    return current;
}

fs::path supportFolder(const fs::path& home)
{
    return home / "Library" / "Application Support" / "Corvane II";
}

std::filesystem::path standardizedPath(const std::string& argument)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::path path = fs::path(argument).is_absolute() ? fs::path(argument) : fs::current_path(ignored) / argument;
    path = path.lexically_normal();
    // A trailing separator leaves an empty last element; the item is the one before it.
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

} // namespace cvii
