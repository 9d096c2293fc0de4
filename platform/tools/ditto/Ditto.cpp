/*
 * Unpacks a ZIP archive below a destination folder, working relative to open folder descriptors
 * rather than full paths. unpack checks the whole entry list first, then walks it once to make
 * folders and files, and last sets the folder modes in a second pass. For each entry, openParent
 * goes down from the root descriptor piece by piece through openFolder, and unpackFile writes
 * under a temporary name before renaming. The first failure ends the run and leaves the entries
 * already unpacked in place. run turns the result, or an exception, into the printed outcome.
 */
#include "platform/tools/ditto/Ditto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/UniqueFd.h"
#include "common/ZipArchive.h"

namespace cvii::ditto {

namespace {

Error refusal(std::string message)
{
    return Error{"ditto", 1, std::move(message)};
}

// Cuts an entry path at its slashes after dropping one trailing slash, so "a/b/" and "a/b" both
// give "a" and "b". The result holds at least one piece, which is why callers may use back(); an
// empty path gives one empty piece.
std::vector<std::string> splitPath(std::string_view path)
{
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no slash left this is the path's length, so the last piece is taken whole and start
        // then passes the end, which stops the loop.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        pieces.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

// Opens (making it when missing) the folder `name` inside `parent`, never through a link.
Result<UniqueFd> openFolder(int parent, const std::string& name, const std::string& shown)
{
    // EEXIST is accepted whatever the existing item is; the open below decides whether it is a
    // real folder. Mode 0755 is provisional for folders with an entry of their own, since unpack
    // sets their modes at the end.
    if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return refusal("cannot make folder " + shown + ": " + std::strerror(errno));
    }
    UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // A link in this place can show up as either code, depending on how the system weighs
        // O_NOFOLLOW against O_DIRECTORY.
        if (errno == ELOOP || errno == ENOTDIR) {
            return refusal("refusing a path through a link or file: " + shown);
        }
        return refusal("cannot open folder " + shown + ": " + std::strerror(errno));
    }
    return fd;
}

// Opens the folder that holds the last piece of `pieces`, making every folder on the way.
Result<UniqueFd> openParent(int root, const std::vector<std::string>& pieces)
{
    // A duplicate, because current closes what it holds as the loop moves on, while the caller
    // needs root for further entries.
    UniqueFd current(fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) {
        return refusal(std::string("cannot open the destination: ") + std::strerror(errno));
    }
    std::string shown;
    // Stops before the last piece, which is the caller's to create. For "a/b/c" it opens "a", then
    // "a/b"; for "c" it returns the duplicate of root.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        shown += (shown.empty() ? "" : "/") + pieces[i];
        Result<UniqueFd> next = openFolder(current.get(), pieces[i], shown);
        if (!next) {
            return std::move(next).error();
        }
        current = std::move(next).value();
    }
    return current;
}

// write may take fewer bytes than offered: if 60 of 100 are taken, the next round offers the
// remaining 40. A call interrupted by a signal is repeated with the same bytes.
Status writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return refusal(std::string("cannot write: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Each step runs only while status is good, so the first error is kept and falls through to the
// cleanup at the end. The file gets its final name only after its data, mode and close have all
// succeeded.
Status unpackFile(const ZipArchive& archive, const ZipEntry& entry, int parent, const std::string& name)
{
    // Placed in the target's own folder, so the rename stays within one directory. O_EXCL makes
    // the open fail if the name is already taken.
    const std::string temporary = ".ditto-" + newUuidText();
    UniqueFd fd(openat(
        parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(0600)));
    if (!fd.valid()) {
        return refusal("cannot create " + entry.path + ": " + std::strerror(errno));
    }
    Status status = archive.extract(entry, [&](std::string_view chunk) { return writeAll(fd.get(), chunk); });
    // Set through the descriptor, so the umask plays no part: an entry mode of 04755 gives 0755.
    // Doing it after the data keeps the file at 0600 while it is incomplete.
    if (status && fchmod(fd.get(), static_cast<mode_t>(entry.mode & 0777)) != 0) {
        status = refusal("cannot set the mode of " + entry.path + ": " + std::strerror(errno));
    }
    // Closed before the rename, because some file systems report a write error only at close.
    if (status && fd.reset() != 0) {
        status = refusal("cannot write " + entry.path + ": " + std::strerror(errno));
    }
    if (status && renameat2(parent, temporary.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0) {
        status = refusal(
            errno == EEXIST ? "refusing to replace an existing item: " + entry.path
                            : "cannot place " + entry.path + ": " + std::strerror(errno));
    }
    // After any failure, a refused rename included, the data is still under the temporary name and
    // has to be removed. Errors from the archive reader are given this tool's domain.
    if (!status) {
        unlinkat(parent, temporary.c_str(), 0);
        if (status.error().domain == "ZIP") {
            return refusal(status.error().message);
        }
    }
    return status;
}

// Checks every entry before anything is written.
Status checkEntries(const ZipArchive& archive)
{
    std::set<std::string> seen;
    for (const ZipEntry& entry : archive.entries()) {
        if (!isSafeEntryPath(entry.path)) {
            return refusal("refusing an unsafe path: " + entry.path);
        }
        if (entry.type == ZipEntryType::Symlink) {
            return refusal("refusing a symbolic link: " + entry.path);
        }
        if (entry.type == ZipEntryType::Other) {
            return refusal("refusing a special file: " + entry.path);
        }
        // Without the trailing slash, a file "a" and a folder "a/" count as duplicates. A file "a"
        // beside "a/b" passes here and is refused later, when "a" is opened as a folder or the
        // rename finds it taken.
        std::string key = entry.path;
        if (key.back() == '/') {
            key.pop_back();
        }
        if (!seen.insert(key).second) {
            return refusal("refusing a duplicate path: " + entry.path);
        }
    }
    return {};
}

ToolOutcome refuse(std::string_view message)
{
    return ToolOutcome{1, "", "ditto: " + std::string(message) + "\n"};
}

ToolOutcome carryOut(const std::vector<std::string>& arguments)
{
    bool extract = false;
    bool zip = false;
    std::vector<std::string> operands;
    for (const std::string& argument : arguments) {
        if (argument == "-x") {
            extract = true;
        } else if (argument == "-k") {
            zip = true;
        } else if (argument.size() > 1 && argument.front() == '-') {
            // A lone "-" is not an option and counts as an operand. Options may stand before,
            // between or after the operands.
            return refuse("unknown option " + argument);
        } else {
            operands.push_back(argument);
        }
    }
    if (!extract || !zip || operands.size() != 2) {
        return refuse("usage: ditto -x -k ARCHIVE FOLDER");
    }
    if (Status status = unpack(operands[0], operands[1]); !status) {
        return refuse(status.error().message);
    }
    return {};
}

} // namespace

Status unpack(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    Result<ZipArchive> archive = ZipArchive::openFile(source);
    if (!archive) {
        return refusal("cannot read " + source.string() + ": " + archive.error().message);
    }
    if (Status checked = checkEntries(*archive); !checked) {
        return checked;
    }
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error) {
        return refusal("cannot make " + destination.string() + ": " + error.message());
    }
    // The destination itself may be reached through a link; the rule against links starts below
    // this descriptor.
    UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        return refusal("cannot open " + destination.string() + ": " + std::strerror(errno));
    }

    // Points into the archive's entries, so archive must stay alive and unchanged until the modes
    // are set.
    std::vector<const ZipEntry*> folders;
    for (const ZipEntry& entry : archive->entries()) {
        const std::vector<std::string> pieces = splitPath(entry.path);
        Result<UniqueFd> parent = openParent(root.get(), pieces);
        if (!parent) {
            return std::move(parent).error();
        }
        if (entry.type == ZipEntryType::Folder) {
            Result<UniqueFd> folder = openFolder(parent->get(), pieces.back(), entry.path);
            if (!folder) {
                return std::move(folder).error();
            }
            folders.push_back(&entry);
        } else if (Status written = unpackFile(*archive, entry, parent->get(), pieces.back()); !written) {
            return written;
        }
    }
    // Deepest first, so that a folder losing its write permission is already filled.
    std::sort(folders.begin(), folders.end(), [](const ZipEntry* a, const ZipEntry* b) {
        // "a/b/" has two slashes and "a/" one, so "a/b/" is handled first, while "a" can still be
        // entered.
        return std::count(a->path.begin(), a->path.end(), '/') > std::count(b->path.begin(), b->path.end(), '/');
    });
    for (const ZipEntry* entry : folders) {
        const std::vector<std::string> pieces = splitPath(entry->path);
        // The descriptors of the first pass are closed by now, so the path is walked again under
        // the same no-link rule.
        Result<UniqueFd> parent = openParent(root.get(), pieces);
        if (!parent) {
            return std::move(parent).error();
        }
        UniqueFd folder(openat(parent->get(), pieces.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid() || fchmod(folder.get(), static_cast<mode_t>(entry->mode & 0777)) != 0) {
            return refusal("cannot set the mode of " + entry->path + ": " + std::strerror(errno));
        }
    }
    return {};
}

int run(const std::vector<std::string>& arguments, Streams& streams)
{
    ToolOutcome outcome;
    try {
        // Keeps an exception, such as a failed allocation, from leaving main, so the caller still
        // gets an outcome and a status.
        outcome = carryOut(arguments);
    } catch (...) {
        outcome = refuse("an unexpected error stopped the unpacking");
    }
    return printOutcome(outcome, streams, UnwrittenResult{1, ""});
}

} // namespace cvii::ditto
