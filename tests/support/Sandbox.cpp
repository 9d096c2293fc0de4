/*
 * Makes a uniquely named folder under CVII_TEST_SANDBOX_ROOT for one test, fills it on request and
 * deletes it with the object. The constructor settles root_, and each maker joins its relative
 * path to it, creating the folders above as needed. An absolute path would replace root_ in that
 * join, so callers pass relative ones. Polling for a condition and listing a folder are free
 * functions beside the class and use none of its state.
 */
#include "tests/support/Sandbox.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/WaitScale.h"

namespace cvii::test {

namespace fs = std::filesystem;

Sandbox::Sandbox()
{
    fs::path base = CVII_TEST_SANDBOX_ROOT;
    fs::create_directories(base);
    // mkdtemp writes the name it chose over the six X's, so the pattern is a mutable string and
    // names the new folder afterwards.
    std::string pattern = (base / "sb-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a sandbox folder");
    }
    // Resolve once so tests compare against the same spelling the code under test sees.
    root_ = fs::canonical(pattern);
}

Sandbox::~Sandbox()
{
    std::error_code ignored;
    // Folders a test made unreadable would stop the removal; give them back first.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // The rights are added before the iterator steps on and opens the folder, so even one of
        // mode 0 can be entered and emptied. Symlinks are passed over because permissions()
        // follows them and could change a folder outside the sandbox.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(root_, ignored);
}

fs::path Sandbox::writeFile(std::string_view relative, std::string_view bytes, unsigned mode) const
{
    fs::path full = root_ / relative;
    fs::create_directories(full.parent_path());
    {
        // The inner block closes the stream, so the bytes are written out before the mode changes
        // and before a caller reads or runs the file. Setting the mode last also lets it be
        // read-only, and chmod, unlike a mode given at creation, ignores the umask.
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(full.c_str(), mode);
    return full;
}

fs::path Sandbox::makeFolder(std::string_view relative) const
{
    fs::path full = root_ / relative;
    fs::create_directories(full);
    return full;
}

fs::path Sandbox::makeSymlink(std::string_view relative, const fs::path& target) const
{
    fs::path full = root_ / relative;
    fs::create_directories(full.parent_path());
    fs::create_symlink(target, full);
    return full;
}

fs::path Sandbox::makeFifo(std::string_view relative) const
{
    fs::path full = root_ / relative;
    fs::create_directories(full.parent_path());
    if (::mkfifo(full.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    return full;
}

fs::path Sandbox::writeScript(std::string_view relative, std::string_view body) const
{
    return writeFile(relative, "#!/bin/sh\n" + std::string(body), 0755);
}

fs::path Sandbox::copyExecutable(std::string_view relative, const fs::path& built) const
{
    fs::path full = root_ / relative;
    fs::create_directories(full.parent_path());
    // Without an overwrite option copy_file throws when the target exists, so each copy needs a
    // name of its own.
    fs::copy_file(built, full);
    fs::permissions(full, fs::perms::owner_all);
    return full;
}

std::string Sandbox::readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit)
{
    const auto deadline = test::deadlineIn(limit);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Asks once more, so a condition that came true since the last check still counts.
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    if (!fs::exists(folder)) {
        return names;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace cvii::test
