/*
 * Turns the JSON text of the subtitle files into records and finds the cue that belongs to a
 * player time. The decoders parse an object, read its keys through small typed helpers and return
 * an error instead of a partly filled record. LibrarySubtitleCueList gathers the results:
 * rangeToRead says which bytes to fetch, take appends the cues decoded from them, and cueAt
 * converts a player time to ticks and looks it up. The lookup relies on closed cues in ascending
 * start order, so pieces must be taken in file order.
 */
#include "main/player/LibrarySubtitleRecords.h"

#include <algorithm>
#include <iterator>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/Json.h"

namespace cvii::player {

namespace {

Error recordError(int code, std::string message)
{
    return Error{std::string(kSubtitleRecordErrorDomain), code, std::move(message)};
}

Error missing(std::string_view key)
{
    return recordError(2, "The subtitle record has no usable “" + std::string(key) + "”.");
}

bool isAbsent(const Json& object, std::string_view key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null();
}

// An optional key: absent or null is nothing, any other type is an error.
Result<std::optional<std::string>> optionalString(const Json& object, std::string_view key)
{
    if (isAbsent(object, key)) {
        return std::optional<std::string>();
    }
    auto value = getString(object, key);
    if (!value) {
        return missing(key);
    }
    return value;
}

Result<std::optional<std::int64_t>> optionalInt64(const Json& object, std::string_view key)
{
    if (isAbsent(object, key)) {
        return std::optional<std::int64_t>();
    }
    const auto value = getInt64(object, key);
    if (!value) {
        return missing(key);
    }
    return value;
}

Result<std::int64_t> requiredInt64(const Json& object, std::string_view key)
{
    const auto value = getInt64(object, key);
    if (!value) {
        return missing(key);
    }
    return *value;
}

Result<bool> requiredBool(const Json& object, std::string_view key)
{
    const auto value = getBool(object, key);
    if (!value) {
        return missing(key);
    }
    return *value;
}

Result<Json> parseObject(std::string_view text)
{
    auto object = parseJsonObject(text);
    if (!object) {
        return recordError(1, "The subtitle record is not a JSON object: " + object.error().message);
    }
    return std::move(object).value();
}

Result<LibrarySubtitleBitmap> bitmapFrom(const Json& object)
{
    if (!object.is_object()) {
        return recordError(2, "A subtitle picture is not an object.");
    }
    LibrarySubtitleBitmap bitmap;
    // Each key is paired with the address of the field it fills, so the four numbers share one
    // check. A failure returns before the partly filled bitmap can reach a caller.
    for (const auto& [key, field] : {
             std::pair{"x", &bitmap.x},
             std::pair{"y", &bitmap.y},
             std::pair{"width", &bitmap.width},
             std::pair{"height", &bitmap.height},
         }) {
        auto value = requiredInt64(object, key);
        if (!value) {
            return std::move(value).error();
        }
        *field = *value;
    }
    auto force = requiredBool(object, "force");
    auto image = getString(object, "image");
    if (!force) {
        return std::move(force).error();
    }
    if (!image) {
        return missing("image");
    }
    bitmap.force = *force;
    bitmap.image = std::move(*image);
    return bitmap;
}

Result<LibrarySubtitleDisplay> displayFrom(const Json& object)
{
    if (!object.is_object()) {
        return recordError(2, "A subtitle cue is not an object.");
    }
    LibrarySubtitleDisplay display;
    // The four values are read first and tested afterwards, so when several keys are bad the error
    // names the first of start, end, width, height and rectangles.
    auto start = requiredInt64(object, "start");
    auto end = optionalInt64(object, "end");
    auto width = requiredInt64(object, "width");
    auto height = requiredInt64(object, "height");
    if (!start) {
        return std::move(start).error();
    }
    if (!end) {
        return std::move(end).error();
    }
    if (!width) {
        return std::move(width).error();
    }
    if (!height) {
        return std::move(height).error();
    }
    const Json* rectangles = getArray(object, "rectangles");
    if (rectangles == nullptr) {
        return missing("rectangles");
    }
    display.start = *start;
    display.end = *end;
    display.width = *width;
    display.height = *height;
    for (const Json& element : *rectangles) {
        auto bitmap = bitmapFrom(element);
        if (!bitmap) {
            return std::move(bitmap).error();
        }
        display.rectangles.push_back(std::move(bitmap).value());
    }
    return display;
}

Result<LibrarySubtitleTrack> trackFrom(const Json& object)
{
    if (!object.is_object()) {
        return recordError(2, "A subtitle track is not an object.");
    }
    LibrarySubtitleTrack track;
    auto index = requiredInt64(object, "index");
    auto title = optionalString(object, "title");
    auto language = optionalString(object, "language");
    auto forced = requiredBool(object, "forced");
    auto available = requiredBool(object, "available");
    if (!index) {
        return std::move(index).error();
    }
    if (!title) {
        return std::move(title).error();
    }
    if (!language) {
        return std::move(language).error();
    }
    if (!forced) {
        return std::move(forced).error();
    }
    if (!available) {
        return std::move(available).error();
    }
    track.index = *index;
    track.title = std::move(title).value();
    track.language = std::move(language).value();
    track.forced = *forced;
    track.available = *available;
    return track;
}

// The current locale's name of a language code; nothing when the locale has none.
std::optional<std::string> languageName(const std::string& code)
{
    const icu::Locale locale(code.c_str());
    // A code that yields no language has no name to look up; LibrarySubtitleTrack::name then shows
    // the raw code.
    if (locale.isBogus() || locale.getLanguage()[0] == '\0') {
        return std::nullopt;
    }
    icu::UnicodeString name;
    locale.getDisplayLanguage(icu::Locale::getDefault(), name);
    std::string text;
    name.toUTF8String(text);
    if (text.empty() || text == locale.getLanguage()) {
        return std::nullopt; // ICU answers the code itself when it knows no name
    }
    return text;
}

} // namespace

std::string LibrarySubtitleTrack::name() const
{
    if (title && !title->empty()) {
        return *title;
    }
    // An empty language names nothing: it would make a blank menu item.
    if (language && !language->empty() && *language != "und") {
        return languageName(*language).value_or(*language);
    }
    // index + 1 wider than the index, so the largest index still counts on.
    const std::string number =
        index >= 0 ? std::to_string(static_cast<std::uint64_t>(index) + 1) : std::to_string(index + 1);
    return "Subtitle track " + number;
}

Result<LibrarySubtitleTracks> decodeSubtitleTracks(std::string_view text)
{
    auto object = parseObject(text);
    if (!object) {
        return std::move(object).error();
    }
    const Json* tracks = getArray(*object, "tracks");
    if (tracks == nullptr) {
        return missing("tracks");
    }
    auto offset = optionalInt64(*object, "videoOffsetTicks");
    if (!offset) {
        return std::move(offset).error();
    }
    LibrarySubtitleTracks list;
    // Only the type of the offset has been checked here; usableSubtitleOffset judges its size.
    list.videoOffsetTicks = *offset;
    for (const Json& element : *tracks) {
        auto track = trackFrom(element);
        if (!track) {
            return std::move(track).error();
        }
        list.tracks.push_back(std::move(track).value());
    }
    return list;
}

Result<LibrarySubtitleIndex> decodeSubtitleIndex(std::string_view text)
{
    auto object = parseObject(text);
    if (!object) {
        return std::move(object).error();
    }
    auto state = getString(*object, "state");
    if (!state) {
        return missing("state");
    }
    auto closedBytes = requiredInt64(*object, "closedBytes");
    if (!closedBytes) {
        return std::move(closedBytes).error();
    }
    LibrarySubtitleIndex index;
    index.state = std::move(*state);
    index.closedBytes = *closedBytes;
    if (!isAbsent(*object, "pending")) {
        // A missing or null key has been ruled out, so at finds a value here; displayFrom refuses
        // one that is not an object.
        auto pending = displayFrom(object->at("pending"));
        if (!pending) {
            return std::move(pending).error();
        }
        index.pending = std::move(pending).value();
    }
    return index;
}

Result<LibrarySubtitleDisplay> decodeSubtitleDisplay(std::string_view text)
{
    auto object = parseObject(text);
    if (!object) {
        return std::move(object).error();
    }
    return displayFrom(*object);
}

Result<std::vector<LibrarySubtitleDisplay>> decodeSubtitleCues(std::string_view bytes)
{
    std::vector<LibrarySubtitleDisplay> cues;
    while (!bytes.empty()) {
        const auto feed = bytes.find('\n');
        // Without a line feed, find gives npos and substr takes all that is left, so a last line
        // with no feed is still decoded. Two feeds in a row give an empty piece, which is skipped
        // because it would fail as JSON.
        const std::string_view line = bytes.substr(0, feed);
        bytes.remove_prefix(feed == std::string_view::npos ? bytes.size() : feed + 1);
        if (line.empty()) {
            continue;
        }
        auto cue = decodeSubtitleDisplay(line);
        if (!cue) {
            return std::move(cue).error();
        }
        cues.push_back(std::move(cue).value());
    }
    return cues;
}

std::optional<std::int64_t> subtitleCueTicks(const platform::MediaTime& time, std::int64_t offset)
{
    // The timescale is a divisor below, so zero must be refused first.
    if (!time.isNumeric() || time.timescale() <= 0) {
        return std::nullopt;
    }
    // value = whole × timescale + part with 0 ≤ part < timescale, so whole is the floor of the seconds and part ×
    // 90,000 stays far inside 64 bits.
    const std::int64_t scale = time.timescale();
    std::int64_t whole = time.value() / scale;
    std::int64_t part = time.value() % scale;
    // Division rounds toward zero, so a negative time has to step down one second to reach the
    // floor. A value of −1 at timescale 600 gives whole 0 and part −1, then whole −1 and part 599;
    // the ticks are −90,000 + 89,850 = −150.
    if (part < 0) {
        --whole;
        part += scale;
    }
    std::int64_t ticks = 0;
    // Each step works on the ticks of the one before, and the first overflow ends the chain, so a
    // wrapped value is not returned. A value of 1001 at timescale 24,000 gives 1001 × 90,000 /
    // 24,000 = 3753.75, cut to 3753; an offset of 1000 leaves 2753.
    if (__builtin_mul_overflow(whole, kSubtitleTicksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, part * kSubtitleTicksPerSecond / scale, &ticks) ||
        __builtin_sub_overflow(ticks, offset, &ticks)) {
        return std::nullopt;
    }
    return ticks;
}

std::optional<std::int64_t> usableSubtitleOffset(const LibrarySubtitleTracks& tracks)
{
    const std::int64_t offset = tracks.videoOffsetTicks.value_or(0);
    // The limits themselves still pass: 3,600,000,000 is accepted, 3,600,000,001 is not.
    if (offset < -kMaxSubtitleOffsetTicks || offset > kMaxSubtitleOffsetTicks) {
        return std::nullopt;
    }
    return offset;
}

std::optional<LibrarySubtitleByteRange> LibrarySubtitleCueList::rangeToRead(const LibrarySubtitleIndex& index) const
{
    // With 500 bytes received, a closedBytes of 800 gives 500..<800, one of 500 gives an empty
    // range and one of 499 gives nothing. The caller must keep the last two apart: an empty range
    // means no news, no range means stop.
    if (index.isUnavailable() || index.closedBytes < received || index.closedBytes > kMaxSubtitleClosedBytes) {
        return std::nullopt;
    }
    return LibrarySubtitleByteRange{received, index.closedBytes};
}

void LibrarySubtitleCueList::take(const LibrarySubtitleIndex& index, std::vector<LibrarySubtitleDisplay> cues)
{
    // The cues must come from the range rangeToRead gave for this same index, because received
    // jumps straight to closedBytes and bytes skipped now are not asked for again. Appending can
    // move the stored cues, so a pointer from cueAtTicks must not be kept across this call.
    closed.insert(closed.end(), std::make_move_iterator(cues.begin()), std::make_move_iterator(cues.end()));
    received = index.closedBytes;
    // Replaced even by nothing: a pending cue that has since been closed must go, or cueAtTicks
    // would keep preferring it to the closed cues.
    pending = index.pending;
}

const LibrarySubtitleDisplay* LibrarySubtitleCueList::cueAtTicks(std::int64_t ticks) const
{
    // Once started, the pending cue hides the closed ones, and its end is not consulted.
    if (pending && ticks >= pending->start) {
        return &*pending;
    }
    // Finds the first closed cue that starts after ticks; the one before it is the candidate. With
    // cues 100..<200 and 300..<400, ticks 350 gives the second, while ticks 250 steps back to the
    // first, whose end has passed, and gives nothing. Of several cues with the same start, the
    // last in the list is taken.
    const auto after =
        std::upper_bound(closed.begin(), closed.end(), ticks, [](std::int64_t t, const LibrarySubtitleDisplay& cue) {
            return t < cue.start;
        });
    // Either the list is empty or its first cue starts later, so there is no element to step back
    // to.
    if (after == closed.begin()) {
        return nullptr;
    }
    const LibrarySubtitleDisplay& cue = *(after - 1);
    // A closed cue without an end counts as not on screen; only a pending cue may be open-ended.
    if (!cue.end || ticks >= *cue.end) {
        return nullptr;
    }
    return &cue;
}

const LibrarySubtitleDisplay* LibrarySubtitleCueList::cueAt(const platform::MediaTime& time) const
{
    const auto ticks = subtitleCueTicks(time, offset);
    // A time that cannot be converted shows no cue. The pointer refers into this list, which keeps
    // ownership.
    return ticks ? cueAtTicks(*ticks) : nullptr;
}

} // namespace cvii::player
