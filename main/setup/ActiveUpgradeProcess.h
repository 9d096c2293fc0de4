// Whether the upgrade process an upgrade record names is still at work.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

namespace cvii::setup {

// True only when `pid` is at least 2, `identity` is not empty, the null signal reaches the process, and
// "/bin/ps -p <pid> -o lstart= -o command=" (run with LC_ALL=C, TZ=UTC and no COLUMNS, so its text does not
// depend on this process's locale, time zone or terminal) exits 0 and prints exactly `identity` once white space
// at both ends is removed. A process that was given the same id later has another start time and fails the
// comparison. Blocks until "/bin/ps" has ended (at most 10 seconds; a run cut short answers false).
bool activeUpgradeProcess(pid_t pid, std::string_view identity);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string withReplacementCharacters(std::string_view bytes);

// `text` (valid UTF-8) without white space and line ends at either end: ASCII white space and the Unicode space
// and line separators (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimmedWhiteSpace(std::string_view text);

} // namespace cvii::setup
