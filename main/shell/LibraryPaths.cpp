/*
 * Decides whether a path sent by a page names a movie inside a configured library, and reads
 * single library paths from the configuration. A movie path is first judged as text, by its
 * components and extension. Only then are the library roots read from the runtime folder and tried
 * in order, and under a root that leads the path each further component is looked up on disk. No
 * state is kept between calls, and a failed check gives nothing rather than an error.
 */
#include "main/shell/LibraryPaths.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "common/Files.h"
#include "common/Json.h"

namespace cvii::shell {
namespace {

constexpr std::size_t kSmallJsonLimit = 1'048'576;

// The path's components after the leading "/", with "." steps, empty steps and ".." steps (against the component
// before them; at the top they stay at the top) removed.
std::vector<std::string> standardComponents(std::string_view path)
{
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        // At the last component find returns npos, which min turns into the path's size. Without
        // it, end + 1 would wrap to 0 and the loop would start over. "/a/./b/../c" gives a and c.
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (part == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        start = end + 1;
    }
    return components;
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
        // Changes A to Z only, whatever the locale, so the bytes of non-ASCII characters pass
        // through unaltered.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return result;
}

// A small JSON object file in the runtime folder: a regular file (never a symbolic link) of at most 1 MiB whose
// whole content is a JSON object; anything else reads as nothing.
std::optional<Json> smallJsonObject(const std::filesystem::path& runtime, std::string_view name)
{
    auto bytes = readRegularFile(runtime / name, kSmallJsonLimit, Links::Refuse);
    if (!bytes) {
        return std::nullopt;
    }
    auto object = parseJsonObject(*bytes);
    if (!object) {
        return std::nullopt;
    }
    return std::move(*object);
}

// Collects the roots as stored, with "movies" first and duplicates kept; acceptedUnder checks each
// one when it is tried.
std::vector<std::string> libraryRoots(const std::filesystem::path& runtime)
{
    std::vector<std::string> roots;
    const auto config = smallJsonObject(runtime, "config.json");
    if (!config) {
        return roots;
    }
    if (auto movies = getString(*config, "movies")) {
        roots.push_back(std::move(*movies));
    }
    std::optional<Json> document;
    // The key's presence alone decides the source: a "library_destinations" that is not an object
    // gives no destinations and does not fall back to the separate file.
    if (config->contains("library_destinations")) {
        if (const auto* inConfig = getObject(*config, "library_destinations")) {
            document = *inConfig;
        }
    } else {
        document = smallJsonObject(runtime, "library-destinations.json");
    }
    const Json* destinations = document ? getArray(*document, "destinations") : nullptr;
    // One entry that is not an object discards the whole list, but a "movies" root collected above
    // still counts.
    if (destinations == nullptr ||
        !std::all_of(destinations->begin(), destinations->end(), [](const Json& d) { return d.is_object(); })) {
        return roots;
    }
    for (const auto& destination : *destinations) {
        const auto role = getString(destination, "role");
        const auto enabled = destination.find("enabled");
        // Only an explicit false disables a destination; a missing or non-boolean "enabled" leaves
        // it in use.
        const bool disabled = enabled != destination.end() && enabled->is_boolean() && !enabled->get<bool>();
        auto path = getString(destination, "path");
        if (role == "movies" && !disabled && path) {
            roots.push_back(std::move(*path));
        }
    }
    return roots;
}

// Rebuilds an absolute path from the first `count` components: a and b give "/a/b", and a count of
// zero gives "/".
std::string joined(const std::vector<std::string>& components, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path += '/';
        path += components[i];
    }
    return path.empty() ? std::string("/") : path;
}

// The movie's resolved location when `root` accepts it.
std::optional<std::filesystem::path> acceptedUnder(std::string_view root, const std::vector<std::string>& movie)
{
    if (!isUsableAbsolutePath(root)) {
        return std::nullopt;
    }
    const auto rootComponents = standardComponents(root);
    // Whole components are compared, so the root /movies does not match /movies2/a.mkv. The size
    // test comes first: it keeps std::equal within `movie` and rules out the root itself as the
    // movie.
    if (rootComponents.size() >= movie.size() ||
        !std::equal(rootComponents.begin(), rootComponents.end(), movie.begin())) {
        return std::nullopt;
    }
    std::string walked = joined(rootComponents, rootComponents.size());
    struct stat info{};
    // lstat does not follow a link in the root's last component, but links higher up are followed;
    // realpath resolves those at the end.
    if (::lstat(walked.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt; // missing, not a folder, or a symbolic link
    }
    for (std::size_t i = rootComponents.size(); i < movie.size(); ++i) {
        // Only the root "/" already ends in a separator; adding another would make the path begin
        // with "//".
        if (walked.back() != '/') {
            walked += '/';
        }
        walked += movie[i];
        if (::lstat(walked.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
            return std::nullopt;
        }
        // For the root /lib and the movie /lib/a/b.mkv, "a" must be a folder and "b.mkv" a regular
        // file with content.
        const bool last = i + 1 == movie.size();
        if (!last && !S_ISDIR(info.st_mode)) {
            return std::nullopt;
        }
        if (last && (!S_ISREG(info.st_mode) || info.st_size <= 0)) {
            return std::nullopt;
        }
    }
    // Given a null buffer, realpath allocates the result itself, so it has to be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(walked.c_str(), nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::filesystem::path(resolved.get());
}

} // namespace

bool isUsableAbsolutePath(std::string_view path)
{
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

std::optional<std::string> configuredLibraryPath(const std::optional<std::string>& configuration, std::string_view key)
{
    if (!configuration) {
        return std::nullopt;
    }
    const auto object = parseJsonObject(*configuration);
    if (!object) {
        return std::nullopt;
    }
    auto path = getString(*object, key);
    if (!path || !isUsableAbsolutePath(*path)) {
        return std::nullopt;
    }
    return path;
}

bool isLibraryMovieExtension(std::string_view extension)
{
    static constexpr std::array<std::string_view, 12> kExtensions{
        "mkv", "mp4", "m4v", "mov", "avi", "webm", "m2ts", "mts", "ts", "mpg", "mpeg", "vob"};
    // The table is lower case, so "MKV" matches only after lowering.
    const auto lower = lowered(extension);
    return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

std::optional<std::filesystem::path> validatedLibraryMovie(std::string_view path, const std::filesystem::path& runtime)
{
    if (!isUsableAbsolutePath(path)) {
        return std::nullopt;
    }
    // Noted from the raw text, because splitting drops the empty step after a final "/" and
    // "/lib/a.mkv/" would then look like "/lib/a.mkv".
    const bool trailingSeparator = path.back() == '/';
    const auto movie = standardComponents(path);
    if (movie.empty() || trailingSeparator) {
        return std::nullopt;
    }
    const auto& name = movie.back();
    const auto dot = name.rfind('.');
    // The last dot counts, so "a.b.mkv" is tested as "mkv". A dot at position 0, as in ".mkv",
    // means a name without a stem and is refused.
    if (dot == std::string::npos || dot == 0 || !isLibraryMovieExtension(std::string_view(name).substr(dot + 1))) {
        return std::nullopt;
    }
    // A root that refuses does not end the search, since libraries may be nested or repeated; the
    // first that accepts decides.
    for (const auto& root : libraryRoots(runtime)) {
        if (auto accepted = acceptedUnder(root, movie)) {
            return accepted;
        }
    }
    return std::nullopt;
}

} // namespace cvii::shell
