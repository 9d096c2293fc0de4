// The title the player window shows for a library movie, made from the title the Movies page sent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace cvii::shell {

// A shown title keeps at most this many user-perceived characters.
inline constexpr std::size_t kMaxLibraryTitleCharacters = 180;

// `title` on one line: every line break character (line feed, vertical tab, form feed, carriage return, next line,
// line separator, paragraph separator) becomes one space, so a carriage return and line feed give two, and the
// result keeps its first 180 grapheme clusters. Bytes that are not UTF-8 are read as U+FFFD.
std::string cleanedLibraryTitle(std::string_view title);

// The title the player opens `file` with: the cleaned title, or the file's name without its extension when that
// is empty ("Film.2019" for "Film.2019.mkv"). A title of spaces only is kept as it is.
std::string libraryPlaybackTitle(std::string_view title, const std::filesystem::path& file);

} // namespace cvii::shell
