/*
 * Makes the test movies by running ffmpeg and hands out their paths. mediaFiles() creates a
 * sandbox folder and lets makeAll fill it once; later calls return the same result, a failed one
 * included. The steps run in a fixed order because some files are cut or copied from earlier ones.
 * Errors travel as text: an empty string means success, and the first step with a text stops the
 * rest. serveFolder puts the files of a folder, such as the stream's, behind a loopback HTTP
 * server.
 */
#include "tests/platform/player/MediaFixtures.h"

#include <memory>
#include <string_view>
#include <vector>

#include "common/Files.h"
#include "common/Process.h"
#include "tests/support/Sandbox.h"

namespace cvii::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
// Ends in an open "duration=", so callers append the seconds: "3" gives 75 frames at 25 a second.
constexpr std::string_view kVideo = "testsrc=size=320x240:rate=25:duration=";

// "-g 25" keeps key frames at most a second apart at 25 frames a second; the one-second stream
// segments and the tolerant seeks of the player's tests rely on it. testsrc draws in RGB, so
// without "-pix_fmt yuv420p" the encoder would pick a profile that many decoders lack.
std::vector<std::string> h264()
{
    return {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"};
}

// The order of the parts is kept and matters: ffmpeg applies options to the next file named after
// them, so inputs come first and the output path last.
std::vector<std::string> join(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Writes `text` to `path`; the failure's text when it could not.
std::string writeText(const fs::path& path, std::string_view text)
{
    return writeFileAtomically(path, text, 0644) ? std::string() : "cannot write " + path.string();
}

// Writes the subtitle and chapter inputs, then muxes them into the two movies with tracks. Returns
// the first ffmpeg failure, or the joined texts of the writes that failed.
std::string makeTrackFiles(MediaFiles& files, const fs::path& root)
{
    const fs::path subtitles = root / "cues.srt";
    const fs::path chapters = root / "chapters.txt";
    const fs::path timedChapters = root / "timed-chapters.txt";
    // The three writes are all tried and their texts added together, so the single check below
    // covers them.
    std::string failure = writeText(
        subtitles,
        "1\n00:00:00,200 --> 00:00:01,000\nHola\n\n"
        "2\n00:00:01,500 --> 00:00:02,500\nAdios\n");
    // A time base of 1/1000 makes START and END milliseconds: 2500 is the chapter at 2.5 s that
    // the player's tests look for.
    failure += writeText(
        chapters,
        ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2500\ntitle=Two\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=3000\ntitle=Three\n");
    failure += writeText(
        timedChapters,
        ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\n");
    if (!failure.empty()) {
        return failure;
    }
    const std::string threeSeconds = std::string(kVideo) + "3";
    const std::string sine = "sine=frequency=440:duration=3";
    // Three seconds of video and sound, the subtitles and a chapter file as inputs; the video and one sound track
    // mapped, then `more` maps.
    const auto withTracks = [&](const fs::path& chapterFile, const std::vector<std::string>& more) {
        // The "-map" numbers count the inputs in the order given here: 0 is the picture, 1 the
        // sound, 2 the subtitles, 3 the chapters. Moving an input means renumbering the maps. Once
        // a map is given, ffmpeg stops choosing streams by itself, so whatever the file needs must
        // be mapped.
        return join(
            join(
                join(
                    {"-f",
                     "lavfi",
                     "-i",
                     threeSeconds,
                     "-f",
                     "lavfi",
                     "-i",
                     sine,
                     "-i",
                     subtitles.string(),
                     "-i",
                     chapterFile.string(),
                     "-map",
                     "0:v",
                     "-map",
                     "1:a"},
                    more),
                {"-map", "2:s", "-map_chapters", "3"}),
            h264());
    };
    files.tracks = root / "tracks.mkv";
    // Mapping the one sine input twice more yields three sound tracks. The metadata selectors
    // count output tracks within their kind, so "s:a:1" is the second sound track and "s:s:0" the
    // first subtitle track.
    failure = runFfmpeg(join(
        withTracks(chapters, {"-map", "1:a", "-map", "1:a"}),
        {"-c:a",
         "aac",
         "-c:s",
         "subrip",
         "-metadata:s:a:0",
         "language=eng",
         "-metadata:s:a:1",
         "language=fre",
         "-metadata:s:a:1",
         "title=Commentary",
         "-metadata:s:a:2",
         "language=und",
         "-metadata:s:s:0",
         "language=spa",
         files.tracks.string()}));
    if (!failure.empty()) {
        return failure;
    }
    files.timedText = root / "timed-text.mp4";
    // No extra maps, so there is one sound track. MP4 does not take SubRip, hence the conversion
    // to mov_text.
    return runFfmpeg(join(
        withTracks(timedChapters, {}),
        {"-c:a",
         "aac",
         "-c:s",
         "mov_text",
         "-metadata:s:a:0",
         "language=eng",
         "-metadata:s:s:0",
         "language=ger",
         files.timedText.string()}));
}

// Fills in the paths as it goes, so a path may be set although its file was not made; the returned
// text tells whether the whole set is usable. The movie comes first because the M4V copy and the
// truncated file are taken from it.
std::string makeAll(MediaFiles& files, const fs::path& root)
{
    const std::string threeSeconds = std::string(kVideo) + "3";
    files.movie = root / "movie.mp4";
    std::string failure = runFfmpeg(join(
        join({"-f", "lavfi", "-i", threeSeconds, "-f", "lavfi", "-i", "sine=frequency=440:duration=3"}, h264()),
        {"-c:a", "aac", "-shortest", files.movie.string()}));
    if (!failure.empty()) {
        return failure;
    }
    files.matroska = root / "movie.mkv";
    files.quickTime = root / "movie.MOV";
    files.matroskaNamedMp4 = root / "matroska.mp4";
    // The first element spells out std::pair because the element type of the list is deduced from
    // it; the braced ones after it then convert. "-f" decides the container whatever the extension
    // says, which is how Matroska ends up in matroska.mp4.
    for (const auto& [path, format] :
         {std::pair{files.matroska, "matroska"}, {files.quickTime, "mov"}, {files.matroskaNamedMp4, "matroska"}}) {
        failure = runFfmpeg(join(join({"-f", "lavfi", "-i", threeSeconds}, h264()), {"-f", format, path.string()}));
        if (!failure.empty()) {
            return failure;
        }
    }
    files.upperCaseM4v = root / "movie.M4V";
    fs::copy_file(files.movie, files.upperCaseM4v);
    files.soundOnly = root / "sound.mp4";
    failure =
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", files.soundOnly.string()});
    if (!failure.empty()) {
        return failure;
    }
    const fs::path picture = root / "cover.png";
    // "-frames:v 1" stops after one picture; the graph would otherwise yield a second's worth.
    failure = runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:duration=1", "-frames:v", "1", picture.string()});
    if (!failure.empty()) {
        return failure;
    }
    files.coverArt = root / "cover.mp4";
    // Both inputs are mapped, and "attached_pic" marks the picture stream as a cover. Without that
    // mark it would count as an ordinary video track.
    failure = runFfmpeg(
        {"-f",
         "lavfi",
         "-i",
         "sine=frequency=440:duration=2",
         "-i",
         picture.string(),
         "-map",
         "0",
         "-map",
         "1",
         "-c:a",
         "aac",
         "-c:v",
         "png",
         "-disposition:v",
         "attached_pic",
         files.coverArt.string()});
    if (!failure.empty()) {
        return failure;
    }
    const auto movieBytes = readRegularFile(files.movie, 16 * 1024 * 1024, Links::Refuse);
    if (!movieBytes) {
        return "cannot read the movie: " + movieBytes.error().message;
    }
    files.truncated = root / "truncated.mp4";
    // The MP4 muxer writes its index after the media data unless told otherwise, so the first half
    // holds data without the index needed to read it.
    if (!writeFileAtomically(files.truncated, std::string_view(*movieBytes).substr(0, movieBytes->size() / 2), 0644)) {
        return "cannot write the truncated movie";
    }
    files.corrupt = root / "corrupt.mp4";
    std::string garbage;
    // 4096 times 12 characters, 48 KiB of text.
    for (int i = 0; i < 4096; ++i) {
        garbage += "not a movie ";
    }
    if (!writeFileAtomically(files.corrupt, garbage, 0644)) {
        return "cannot write the corrupt movie";
    }
    failure = makeTrackFiles(files, root);
    if (!failure.empty()) {
        return failure;
    }
    files.streamFolder = root / "stream";
    // ffmpeg's HLS muxer does not create the folder it writes to, so it has to exist first.
    fs::create_directories(files.streamFolder);
    // Segments are cut at key frames, so one-second segments need the key frame distance set in
    // h264(): 6 s give segment0.ts to segment5.ts. A list size of 0 keeps them all in the
    // playlist, where the default would drop the oldest.
    failure = runFfmpeg(join(
        join({"-f", "lavfi", "-i", std::string(kVideo) + "6"}, h264()),
        {"-f",
         "hls",
         "-hls_time",
         "1",
         "-hls_list_size",
         "0",
         "-hls_segment_filename",
         (files.streamFolder / "segment%d.ts").string(),
         (files.streamFolder / "index.m3u8").string()}));
    if (!failure.empty()) {
        return failure;
    }
    // The same playlist while the stream is still being made: no end tag yet.
    const auto playlist = readRegularFile(files.streamFolder / "index.m3u8", 64 * 1024, Links::Refuse);
    if (!playlist) {
        return "cannot read the playlist";
    }
    std::string live = *playlist;
    // Cuts from the end tag to the end of the text, leaving the segment entries before it
    // untouched.
    if (const auto end = live.find("#EXT-X-ENDLIST"); end != std::string::npos) {
        live.erase(end);
    }
    // Written next to index.m3u8 because the segment names inside are relative to the playlist's
    // own address.
    if (!writeFileAtomically(files.streamFolder / "live.m3u8", live, 0644)) {
        return "cannot write the live playlist";
    }
    return {};
}

} // namespace

std::string runFfmpeg(const std::vector<std::string>& arguments)
{
    ProcessSpec spec;
    spec.executable = kFfmpeg;
    // "-nostdin" and "-y" keep ffmpeg from waiting for an answer, for example about overwriting a
    // file. With the log level at "error", the captured output is short enough to serve as the
    // failure text.
    spec.arguments = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    spec.error = ProcessOutput{ProcessOutput::Kind::Capture, 16 * 1024};
    spec.timeLimit = std::chrono::seconds(60);
    const auto outcome = runProcess(spec);
    // Two failures are told apart: the process could not be run, or it ran and did not succeed.
    // The second carries the status and ffmpeg's own words.
    if (!outcome) {
        return "ffmpeg did not start: " + outcome.error().message;
    }
    if (!outcome->succeeded()) {
        return "ffmpeg failed (" + std::to_string(outcome->status()) + "): " + outcome->error;
    }
    return {};
}

// The graph must set its own length, as in "duration=3"; an endless one would run into the time
// limit of runFfmpeg. There is no sound and the key frame distance is the encoder's default.
std::string encodeH264(std::string_view graph, const std::filesystem::path& movie)
{
    return runFfmpeg(
        {"-f",
         "lavfi",
         "-i",
         std::string(graph),
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast",
         "-pix_fmt",
         "yuv420p",
         movie.string()});
}

const MediaFiles& mediaFiles()
{
    // Declared before the files, so it is built first and destroyed after them. The initialisation
    // of function statics is thread-safe and happens once, so a failure is kept and not retried.
    static const auto sandbox = std::make_unique<Sandbox>();
    static const MediaFiles files = [] {
        MediaFiles made;
        made.failure = makeAll(made, sandbox->root());
        made.made = made.failure.empty();
        return made;
    }();
    return files;
}

// The folder is read during this call: files added or changed later are not picked up. With the
// prefix "live", index.m3u8 is served at "/live/index.m3u8"; the prefix carries no slashes of its
// own.
void serveFolder(LoopbackHttpServer& server, const fs::path& folder, const std::string& prefix)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto bytes = readRegularFile(entry.path(), 16 * 1024 * 1024, Links::Refuse);
        // An entry that cannot be read gets no handler and does not stop the others.
        if (!bytes) {
            continue;
        }
        const std::string type = entry.path().extension() == ".m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t";
        // The handler owns a copy of the bytes, because it runs long after this loop's variables
        // are gone.
        server.handle(
            "GET", "/" + prefix + "/" + entry.path().filename().string(), [body = *bytes, type](const HttpRequest&) {
                HttpResponse response;
                response.headers = {{"Content-Type", type}};
                response.body = body;
                return response;
            });
    }
}

} // namespace cvii::test
