/*
 * Decides whether a process id still belongs to the process an identity describes, by comparing
 * that identity with what ps prints for the id. The null signal comes first, so ps is started only
 * for a process the signal reaches. The captured bytes are made valid UTF-8 before they are
 * trimmed, and that order matters because the trimming decodes without checking. A step that fails
 * on the way gives the answer false.
 */
#include "main/setup/ActiveUpgradeProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include <signal.h>

#include "common/Process.h"
#include "platform/system/SystemPrograms.h"

namespace cvii::setup {

namespace {

constexpr std::size_t kMaxPsOutputBytes = 1024 * 1024;
constexpr std::chrono::seconds kPsTimeLimit{10};

// The length of the valid UTF-8 sequence at the start of `bytes`, or, when it is invalid, the length of its
// longest valid beginning (at least 1), negated.
int sequenceLength(std::string_view bytes)
{
    const auto byte = [&](std::size_t index) {
        return static_cast<unsigned char>(bytes[index]);
    };
    // Reads the first byte unchecked, so `bytes` must not be empty.
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    // Leads 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the invalid
    // case together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte's range narrows: after 0xE0 a lower one would be overlong, and
        // after 0xED a higher one would encode a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        // After 0xF4 a second byte above 0x8F would pass U+10FFFF.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    for (int index = 1; index < length; ++index) {
        const auto position = static_cast<std::size_t>(index);
        const unsigned allowedLow = index == 1 ? low : 0x80;
        const unsigned allowedHigh = index == 1 ? high : 0xBF;
        if (position >= bytes.size() || byte(position) < allowedLow || byte(position) > allowedHigh) {
            // For E2 82 41 the third byte fails and the answer is -2: the two bytes count as one
            // invalid sequence, and 41 is read afresh as a letter.
            return -index;
        }
    }
    return length;
}

// The code point of the valid sequence `sequence`.
char32_t decode(std::string_view sequence)
{
    const auto byte = [&](std::size_t index) {
        return static_cast<char32_t>(static_cast<unsigned char>(sequence[index]));
    };
    switch (sequence.size()) {
    case 1:
        return byte(0);
    case 2:
        // C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool isWhiteSpace(char32_t code)
{
    // U+200B lies just past the 0x2000 range, so a zero-width space is not trimmed.
    return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
        (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F || code == 0x205F ||
        code == 0x3000;
}

// The length of the last sequence of valid UTF-8 `text`.
std::size_t lastSequenceLength(std::string_view text)
{
    std::size_t length = 1;
    // Steps back over continuation bytes, whose top two bits are 10, to the lead byte: a text
    // ending in E3 80 80 gives 3. The text must not be empty.
    while (length < text.size() && (static_cast<unsigned char>(text[text.size() - length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

} // namespace

std::string withReplacementCharacters(std::string_view bytes)
{
    std::string text;
    // Only a first guess, since one invalid byte grows into the three bytes of U+FFFD.
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const int length = sequenceLength(bytes);
        const auto size = static_cast<std::size_t>(length < 0 ? -length : length);
        if (length > 0) {
            text.append(bytes.substr(0, size));
        } else {
            text.append("\xEF\xBF\xBD");
        }
        // The size is at least 1 for invalid input too, so the loop always advances.
        bytes.remove_prefix(size);
    }
    return text;
}

std::string_view trimmedWhiteSpace(std::string_view text)
{
    while (!text.empty()) {
        const auto length = static_cast<std::size_t>(sequenceLength(text)); // valid text: always positive
        if (!isWhiteSpace(decode(text.substr(0, length)))) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const std::size_t length = lastSequenceLength(text);
        if (!isWhiteSpace(decode(text.substr(text.size() - length)))) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

bool activeUpgradeProcess(pid_t pid, std::string_view identity)
{
    // To kill, 0 and negative ids mean process groups rather than one process. An empty identity
    // would match blank output.
    if (pid < 2 || identity.empty()) {
        return false;
    }
    if (::kill(pid, 0) != 0) {
        return false; // gone, or another user's process: not an upgrade of ours that is still at work
    }
    ProcessSpec spec;
    spec.executable = platform::systemProgramPath(platform::SystemProgram::Ps);
    // The empty headings after the equals signs keep ps from printing a header line, which would
    // spoil the comparison.
    spec.arguments = {"-p", std::to_string(pid), "-o", "lstart=", "-o", "command="};
    spec.environment = std::vector<std::string>{"LC_ALL=C", "TZ=UTC"};
    spec.output = {ProcessOutput::Kind::Capture, kMaxPsOutputBytes, -1};
    spec.error = {ProcessOutput::Kind::Null, 0, -1};
    spec.timeLimit = kPsTimeLimit;
    auto outcome = runProcess(spec);
    // Truncated output counts as a failure because the part cut off could not be compared.
    if (!outcome || outcome->timedOut || outcome->outputTruncated || !outcome->succeeded()) {
        return false;
    }
    // Kept in a variable because the trimmed view points into it.
    const std::string text = withReplacementCharacters(outcome->output);
    return trimmedWhiteSpace(text) == identity;
}

} // namespace cvii::setup
