// Times of the movie player as rational values: a count of ticks at a time scale, so that positions the player
// compares are never rounded through floating seconds.
#pragma once

#include <compare>
#include <cstdint>

namespace cvii::platform {

// A point on a media timeline: `value` / `timescale` seconds, or one of the non-numeric times. Value type.
class MediaTime {
public:
    enum class Kind : std::uint8_t {
        Invalid, // no time at all (nothing loaded, a conversion from not-a-number)
        Numeric, // value / timescale seconds
        PositiveInfinity,
        NegativeInfinity,
        Indefinite, // a time that exists but is not known (the length of a stream without an end)
    };

    // Invalid.
    constexpr MediaTime() = default;

    // value / timescale seconds; a timescale of 0 or less gives an invalid time.
    static constexpr MediaTime make(std::int64_t value, std::int32_t timescale)
    {
        return timescale > 0 ? MediaTime(Kind::Numeric, value, timescale) : MediaTime();
    }
    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime zero() { return make(0, 1); }
    static constexpr MediaTime indefinite() { return MediaTime(Kind::Indefinite, 0, 0); }
    static constexpr MediaTime positiveInfinity() { return MediaTime(Kind::PositiveInfinity, 0, 0); }
    static constexpr MediaTime negativeInfinity() { return MediaTime(Kind::NegativeInfinity, 0, 0); }

    // `seconds` rounded to the nearest tick of `timescale` (halves away from zero). Not-a-number gives an invalid
    // time, the infinities give the infinite times, and so does a finite value too large for 64-bit ticks; a
    // timescale of 0 or less gives an invalid time.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);

    constexpr Kind kind() const { return kind_; }
    constexpr bool isValid() const { return kind_ != Kind::Invalid; }
    constexpr bool isNumeric() const { return kind_ == Kind::Numeric; }
    // Ticks and time scale; both 0 for a time that is not numeric.
    constexpr std::int64_t value() const { return value_; }
    constexpr std::int32_t timescale() const { return timescale_; }

    // Seconds as a double: the infinities as infinities, an invalid or indefinite time as not-a-number.
    double seconds() const;

    // The same time at another time scale, rounded to the nearest tick (halves away from zero); an overflow gives
    // the infinity of the time's sign. Non-numeric times are returned unchanged; a time scale of 0 or less gives
    // an invalid time.
    MediaTime convertScale(std::int32_t timescale) const;

    // Exact comparison across time scales (1/2 equals 30000/60000). The infinities lie beyond every numeric time;
    // an invalid or indefinite time is unordered against everything, itself included, except that two times of
    // the same non-numeric kind are equal.
    friend bool operator==(const MediaTime& a, const MediaTime& b);
    friend std::partial_ordering operator<=>(const MediaTime& a, const MediaTime& b);

private:
    constexpr MediaTime(Kind kind, std::int64_t value, std::int32_t timescale)
        : value_(value)
        , timescale_(timescale)
        , kind_(kind)
    {
    }

    std::int64_t value_ = 0;
    std::int32_t timescale_ = 0;
    Kind kind_ = Kind::Invalid;
};

// The time scale the player's callers use for seeks: 60,000 ticks a second.
inline constexpr std::int32_t kMediaSeekTimescale = 60000;

// A stretch of a timeline from `start` up to, but not including, `end`.
struct MediaTimeRange {
    MediaTime start;
    MediaTime end;

    // True when `time` is numeric and start <= time < end.
    bool contains(const MediaTime& time) const;

    friend bool operator==(const MediaTimeRange&, const MediaTimeRange&) = default;
};

} // namespace cvii::platform
