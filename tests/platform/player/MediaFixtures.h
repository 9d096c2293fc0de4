// Small media files for the player's tests, made with ffmpeg once per test program, and a loopback server for the
// stream among them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/LoopbackHttpServer.h"

namespace cvii::test {

struct MediaFiles {
    bool made = false; // false when ffmpeg failed (the test that asks reports why)
    std::string failure; // what went wrong

    std::filesystem::path movie; // movie.mp4: 3 s of 320x240 H.264 at 25 frames a second, a key frame every
        // second, with AAC sound
    std::filesystem::path matroska; // movie.mkv: the same video in Matroska
    std::filesystem::path quickTime; // movie.MOV: the same video in QuickTime
    std::filesystem::path upperCaseM4v; // movie.M4V: the MP4 under another name
    std::filesystem::path matroskaNamedMp4; // matroska.mp4: Matroska behind an MP4 name
    std::filesystem::path soundOnly; // sound.mp4: MP4 with sound and no video
    std::filesystem::path coverArt; // cover.mp4: MP4 with sound and a cover picture, no video
    std::filesystem::path truncated; // truncated.mp4: the first half of movie.mp4 (its index is at the end)
    std::filesystem::path corrupt; // corrupt.mp4: bytes no demuxer reads as media
    std::filesystem::path tracks; // tracks.mkv: 3 s of video with three sound tracks (English; French titled
        // "Commentary"; undetermined), a SubRip subtitle track in Spanish ("spa") and chapters at 0, 1 and 2.5 s
    std::filesystem::path timedText; // timed-text.mp4: video, English sound and MP4 timed text in German ("ger"),
        // chapters at 0 and 1.5 s
    std::filesystem::path streamFolder; // stream/: index.m3u8 (with an end), live.m3u8 (without one) and six
        // one-second MPEG-TS segments of the same video
};

// Runs ffmpeg (quiet, never asking) with `arguments`; the failure's text when it did not succeed, else empty.
std::string runFfmpeg(const std::vector<std::string>& arguments);
// Encodes the lavfi filter graph `graph` as H.264 in 4:2:0 (as movies are) into `movie`; the failure's text, else
// empty.
std::string encodeH264(std::string_view graph, const std::filesystem::path& movie);

// The files, made at the first call and removed when the program ends.
const MediaFiles& mediaFiles();

// Serves every file of `folder` at "/<prefix>/<name>" with a media type by its extension. Before server.start().
void serveFolder(LoopbackHttpServer& server, const std::filesystem::path& folder, const std::string& prefix);

} // namespace cvii::test
