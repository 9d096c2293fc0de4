#include "platform/player/MediaTime.h"

#include <cmath>
#include <limits>

namespace cvii::platform {

namespace {

// Products of a 64-bit count and a 32-bit time scale need 96 bits.
__extension__ typedef __int128 Wide; // NOLINT(modernize-use-using): __extension__ needs the typedef form

// Where a time lies for ordering: -1 for negative infinity, 0 for a numeric time, 1 for positive infinity; none for
// the unordered kinds.
int rank(MediaTime::Kind kind)
{
    switch (kind) {
    case MediaTime::Kind::NegativeInfinity:
        return -1;
    case MediaTime::Kind::PositiveInfinity:
        return 1;
    default:
        return 0;
    }
}

bool isOrdered(MediaTime::Kind kind)
{
    return kind != MediaTime::Kind::Invalid && kind != MediaTime::Kind::Indefinite;
}

// numerator / denominator rounded to the nearest integer, halves away from zero; denominator > 0.
Wide roundedQuotient(Wide numerator, Wide denominator)
{
    Wide quotient = numerator / denominator;
    Wide remainder = numerator % denominator;
    if (remainder < 0) {
        remainder = -remainder;
    }
    if (2 * remainder >= denominator) {
        quotient += numerator < 0 ? -1 : 1;
    }
    return quotient;
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale)
{
    if (timescale <= 0 || std::isnan(seconds)) {
        return invalid();
    }
    if (std::isinf(seconds)) {
        return seconds > 0 ? positiveInfinity() : negativeInfinity();
    }
    const double ticks = std::round(seconds * static_cast<double>(timescale));
    // 2^63 is exactly representable; anything at or beyond it does not fit a signed 64-bit count.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(ticks < kLimit)) {
        return positiveInfinity();
    }
    if (!(ticks >= -kLimit)) {
        return negativeInfinity();
    }
    return make(static_cast<std::int64_t>(ticks), timescale);
}

double MediaTime::seconds() const
{
    switch (kind_) {
    case Kind::Numeric:
        return static_cast<double>(value_) / static_cast<double>(timescale_);
    case Kind::PositiveInfinity:
        return std::numeric_limits<double>::infinity();
    case Kind::NegativeInfinity:
        return -std::numeric_limits<double>::infinity();
    case Kind::Invalid:
    case Kind::Indefinite:
        break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

MediaTime MediaTime::convertScale(std::int32_t timescale) const
{
    if (timescale <= 0) {
        return invalid();
    }
    if (!isNumeric() || timescale == timescale_) {
        return *this;
    }
    const Wide ticks = roundedQuotient(static_cast<Wide>(value_) * timescale, timescale_);
    if (ticks > std::numeric_limits<std::int64_t>::max()) {
        return positiveInfinity();
    }
    if (ticks < std::numeric_limits<std::int64_t>::min()) {
        return negativeInfinity();
    }
    return make(static_cast<std::int64_t>(ticks), timescale);
}

bool operator==(const MediaTime& a, const MediaTime& b)
{
    if (a.kind_ != b.kind_) {
        return false;
    }
    if (!a.isNumeric()) {
        return true;
    }
    return static_cast<Wide>(a.value_) * b.timescale_ == static_cast<Wide>(b.value_) * a.timescale_;
}

std::partial_ordering operator<=>(const MediaTime& a, const MediaTime& b)
{
    if (a.kind_ == b.kind_ && !a.isNumeric()) {
        return std::partial_ordering::equivalent;
    }
    if (!isOrdered(a.kind_) || !isOrdered(b.kind_)) {
        return std::partial_ordering::unordered;
    }
    if (rank(a.kind_) != rank(b.kind_)) {
        return rank(a.kind_) <=> rank(b.kind_);
    }
    return static_cast<Wide>(a.value_) * b.timescale_ <=> static_cast<Wide>(b.value_) * a.timescale_;
}

bool MediaTimeRange::contains(const MediaTime& time) const
{
    return time.isNumeric() && start <= time && time < end;
}

} // namespace cvii::platform
