// Library folder paths as the engine configures them in "config.json".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cvii::shell {

// True for a path the shell hands to the file system: it begins with "/" and holds no NUL byte.
bool isUsableAbsolutePath(std::string_view path);

// The value stored under `key` in the configuration bytes when it is a string that is a usable absolute path,
// exactly as stored (not standardised, not resolved). Nothing for no bytes, bytes that are not a JSON object, a
// missing or non-string value, or a path that is not usable.
std::optional<std::string> configuredLibraryPath(const std::optional<std::string>& configuration, std::string_view key);

// The twelve lower-case extensions of movie files the library checks accept.
bool isLibraryMovieExtension(std::string_view extension);

// The movie file that `path` (sent by a library page) names, when it lies strictly below one of the movie libraries
// configured in the runtime folder's "config.json" (its "movies", then the enabled "movies" destinations of its
// "library_destinations" or of "library-destinations.json"), no component below that library folder is a symbolic
// link, every inner component is a folder and the file is a regular file of more than zero bytes. The path is
// judged with its "." and ".." steps and duplicate separators removed; the result has symbolic links resolved.
// Every doubt (unreadable or oversized files, wrong types, failed lookups) ends in nothing. Reads the configuration
// afresh on every call, writes nothing; safe on any thread.
std::optional<std::filesystem::path> validatedLibraryMovie(std::string_view path, const std::filesystem::path& runtime);

} // namespace cvii::shell
