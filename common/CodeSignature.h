// Code-signature checks of application bundles, through the system's signature tool. A bundle is intact when
// "<tool> --verify --deep --strict <bundle>" exits with 0; it is the maker's when, in addition,
// "<tool> -d --verbose=2 <bundle>" exits with 0 and its standard error holds the line "TeamIdentifier=<team>".
// Only the tool's exit status and that one line are relied on; everything else it prints is its own business.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Process.h"
#include "common/Result.h"

namespace cvii {

// How the checks run the signature tool.
struct SignatureTool {
    std::filesystem::path program; // absolute path of the signature tool
    std::optional<std::chrono::milliseconds> timeLimit; // for each run; none: waited for without a limit
};

enum class SignatureCheck {
    Verify, // "--verify", "--deep", "--strict", <bundle>: both output streams to the null device
    Display, // "-d", "--verbose=2", <bundle>: standard output to the null device, standard error captured
};

// The standard error of a display run kept at most; the rest is read and dropped.
inline constexpr std::size_t kSignatureDisplayLimit = 64 * 1024;

// The tool's arguments for `check` on `bundle`, without the program name.
std::vector<std::string> signatureCheckArguments(SignatureCheck check, const std::filesystem::path& bundle);

// Runs one check on `bundle` and answers the tool's outcome: its status (0 is a pass), whether the time limit
// ended it (timedOut), and for Display its standard error in `error`. Standard input is the null device; the
// environment is this process's. Errors: only the tool's start error (domain "POSIX").
Result<ProcessOutcome> runSignatureCheck(
    const SignatureTool& tool, SignatureCheck check, const std::filesystem::path& bundle);

// Whether the verification of `bundle` exited with 0. False for any other status, for a tool ended by a signal and
// for one the time limit ended (runSignatureCheck tells these apart). Errors: only the tool's start error.
Result<bool> isSignatureIntact(const SignatureTool& tool, const std::filesystem::path& bundle);

// Whether `bundle` is intact and signed by `team`: the verification exited with 0, then the display exited with 0
// and its standard error names `team` (namesSigningTeam). The display is not run when the verification fails.
// Errors: only a start error of the tool.
Result<bool> isSignedByTeam(const SignatureTool& tool, const std::filesystem::path& bundle, std::string_view team);

// Whether `displayText` (a display run's standard error) holds a line that reads exactly "TeamIdentifier=" followed
// by `team`, once blanks, tabs and line breaks are trimmed from both of its ends. Lines are split at line feeds,
// except that a carriage return and line feed pair counts as one character and splits nothing (so text with CR LF
// line ends reads as one line). The comparison is case-sensitive, and a line with anything else before
// "TeamIdentifier" or after the team does not match. An empty `team` never matches. Pure.
bool namesSigningTeam(std::string_view displayText, std::string_view team);

} // namespace cvii
