/*
 * Turns byte counts into what the user reads: a volume's free space is measured, a relayed
 * install-space line is parsed, and both kinds of number end up in a sentence built by description
 * through formatUpdateBytes. An UpdateSpace keeps its two counts and its purpose phrase as given,
 * and no method changes them later. Numbers out of range are treated in two ways: parsing refuses
 * them, while the free-space product and the negation in formatting are clamped.
 */
#include "updater/UpdateSpace.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <sys/statvfs.h>

#include "common/Digest.h"

namespace cvii::updater {

namespace {

constexpr std::string_view kInstallSpacePrefix = "CVII install space: ";

// A decimal integer with an optional leading sign, fitting 64 bits, and nothing else.
std::optional<std::int64_t> signedDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches a lone sign as well as empty text, which would otherwise pass as 0.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the accumulation never wraps. At magnitude
        // 1844674407370955161 the digit 5 is accepted and gives exactly the 64-bit maximum, while
        // the digit 6 lowers the bound to 1844674407370955160 and is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > limit + 1) {
            return std::nullopt;
        }
        // The lowest value has no positive counterpart in 64 signed bits, so it is returned
        // directly instead of by negating a cast.
        return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

} // namespace

Result<std::string> updateSHA256(const std::filesystem::path& path)
{
    return sha256HexOfFile(path);
}

std::optional<std::int64_t> updateAvailableSpace(const std::filesystem::path& path)
{
    struct statvfs info{};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t blockSize = info.f_frsize;
    const std::uint64_t blocks = info.f_bavail;
    // Dividing the limit avoids the overflow that multiplying first could cause; a product too
    // large for the signed result becomes the largest value. The zero test guards the division,
    // and a zero block size then yields 0 bytes.
    if (blockSize != 0 && blocks > limit / blockSize) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(blocks * blockSize);
}

std::string formatUpdateBytes(std::int64_t bytes)
{
    if (bytes < 0) {
        // The lowest value cannot be negated, so the largest positive one stands in for it. The
        // one-byte difference disappears in rounding: both read 9.2 EB.
        return "-" +
            formatUpdateBytes(
                   bytes == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                     : -bytes);
    }
    if (bytes < 1000) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Tenths of the unit, rounded half up; the next unit when that reaches 1,000.
    const auto value = static_cast<std::uint64_t>(bytes);
    // Whole units and remainder are scaled apart because ten times a large value would overflow;
    // ten times a remainder still fits, even for EB. For 1,550 bytes in kB: 10 + (5500 + 500) /
    // 1000 = 16, shown as 1.6 kB.
    const auto tenthsOf = [value](std::uint64_t scale) {
        return (value / scale) * 10 + ((value % scale) * 10 + scale / 2) / scale;
    };
    std::size_t unit = 0;
    std::uint64_t scale = 1000;
    std::uint64_t tenths = tenthsOf(scale);
    // Deciding on the rounded tenths prevents "1000 kB": 999,949 bytes give 9999 and stay 999.9
    // kB, while 999,950 give 10000, move to MB and read 1 MB. The last unit is kept however large
    // the number.
    while (tenths >= 10000 && unit + 1 < std::size(kUnits)) {
        scale *= 1000;
        ++unit;
        tenths = tenthsOf(scale);
    }
    const std::uint64_t whole = tenths / 10;
    const std::uint64_t decimal = tenths % 10;
    std::string text = std::to_string(whole);
    if (decimal != 0) {
        text += "." + std::to_string(decimal);
    }
    return text + " " + kUnits[unit];
}

UpdateSpace::UpdateSpace(std::int64_t available, std::int64_t needed, std::string purpose)
    : available_(available)
    , needed_(needed)
    , purpose_(std::move(purpose))
{
}

std::optional<UpdateSpace> UpdateSpace::fromInstallReport(std::string_view line)
{
    if (!line.starts_with(kInstallSpacePrefix)) {
        return std::nullopt;
    }
    line.remove_prefix(kInstallSpacePrefix.size());
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Repeated, leading and trailing blanks produce no pieces. A missing blank counts as the end
    // of the line, which puts start past the end and stops the loop.
    while (start <= line.size()) {
        const std::size_t blank = std::min(line.find(' ', start), line.size());
        if (blank > start) {
            pieces.push_back(line.substr(start, blank - start));
        }
        start = blank + 1;
    }
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> available = signedDecimal(pieces[0]);
    const std::optional<std::int64_t> needed = signedDecimal(pieces[1]);
    // A full volume may report 0 available, but a need of 0 or less makes the whole line invalid.
    if (!available || !needed || *available < 0 || *needed <= 0) {
        return std::nullopt;
    }
    return UpdateSpace(*available, *needed, "to install and prepare rollback");
}

std::string UpdateSpace::description() const
{
    return "Mac storage: " + formatUpdateBytes(available_) + " available \xC2\xB7 " + formatUpdateBytes(needed_) +
        " needed " + purpose_;
}

} // namespace cvii::updater
