/*
 * Runs the system's signature tool as a child process and reduces each outcome to yes, no or an
 * error. Both questions go through runSignatureCheck; isSignedByTeam asks isSignatureIntact first
 * and reads the captured display text only once that has passed. A tool that ran but refused the
 * bundle gives a plain false, so an error means there is no answer at all.
 */
#include "common/CodeSignature.h"

#include <utility>

namespace cvii {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTeamPrefix = "TeamIdentifier=";

bool isTrimmed(char c)
{
    // Spelled out instead of using std::isspace, which depends on the locale and needs a cast for
    // negative char values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isTrimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isTrimmed(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::vector<std::string> signatureCheckArguments(SignatureCheck check, const fs::path& bundle)
{
    if (check == SignatureCheck::Verify) {
        return {"--verify", "--deep", "--strict", bundle.string()};
    }
    return {"-d", "--verbose=2", bundle.string()};
}

Result<ProcessOutcome> runSignatureCheck(const SignatureTool& tool, SignatureCheck check, const fs::path& bundle)
{
    ProcessSpec spec;
    spec.executable = tool.program;
    spec.arguments = signatureCheckArguments(check, bundle);
    spec.output.kind = ProcessOutput::Kind::Null;
    if (check == SignatureCheck::Display) {
        spec.error.kind = ProcessOutput::Kind::Capture;
        spec.error.limit = kSignatureDisplayLimit;
    } else {
        spec.error.kind = ProcessOutput::Kind::Null;
    }
    spec.timeLimit = tool.timeLimit;
    return runProcess(spec);
}

Result<bool> isSignatureIntact(const SignatureTool& tool, const fs::path& bundle)
{
    auto outcome = runSignatureCheck(tool, SignatureCheck::Verify, bundle);
    if (!outcome) {
        return std::move(outcome).error();
    }
    return outcome->succeeded() && !outcome->timedOut;
}

Result<bool> isSignedByTeam(const SignatureTool& tool, const fs::path& bundle, std::string_view team)
{
    auto intact = isSignatureIntact(tool, bundle);
    // Hands on the start error or the false as it is; past this point the bundle is intact.
    if (!intact || !*intact) {
        return intact;
    }
    auto display = runSignatureCheck(tool, SignatureCheck::Display, bundle);
    if (!display) {
        return std::move(display).error();
    }
    return display->succeeded() && !display->timedOut && namesSigningTeam(display->error, team);
}

bool namesSigningTeam(std::string_view displayText, std::string_view team)
{
    // Without this, a bare "TeamIdentifier=" line would match an empty team.
    if (team.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (start < displayText.size()) {
        // The next line feed that is not the second half of a carriage return and line feed pair.
        std::size_t end = displayText.find('\n', start);
        // In "a\r\nb\nc" the feed at 2 follows a carriage return, so the search goes on to the one
        // at 4 and the line is "a\r\nb".
        while (end != std::string_view::npos && end > start && displayText[end - 1] == '\r') {
            end = displayText.find('\n', end + 1);
        }
        if (end == std::string_view::npos) {
            end = displayText.size();
        }
        const std::string_view line = trimmed(displayText.substr(start, end - start));
        // The exact length leaves no gap or overlap between prefix and team: for "AB12" the line
        // has 15 + 4 = 19 characters.
        if (line.size() == kTeamPrefix.size() + team.size() && line.starts_with(kTeamPrefix) && line.ends_with(team)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace cvii
