// The built CorvaneII as the tests that run it as a child set it up: a copy in a fixture bundle of the sandbox, a
// home of its own and a journal file; and the Movies library and engine stand-in the playing tests share.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/Sandbox.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::entry {

// The runtime folder of the sandbox home, relative to the sandbox.
inline constexpr const char* kRuntime = "home/Library/Application Support/Corvane II/Runtime";

// The bitmap subtitle of makeStreamedMovie: 600 × 80 pixels, white in its upper half and this magenta below, under
// the name the cue gives it.
inline constexpr std::array<int, 3> kSubtitleMagenta = {200, 40, 160};
inline constexpr const char* kSubtitlePictureName =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.png";

// A streaming script's line that offers a stream on a port where nothing listens.
inline constexpr const char* kUnreachableOffer =
    "printf '%s\\n' '{\"url\":\"http://127.0.0.1:9/abcdefghijklmnopqrstuvwx/movie.m3u8\",\"origin\":0}'\n";

class BuiltApplicationTest : public test::SandboxedTest {
protected:
    // Copies the built application to executable_ in "Corvane II.app" (with an empty Resources folder) and makes
    // home_.
    void SetUp() override;

    // What the application has written to journal_ so far (empty before it has written anything).
    std::string journal() const;

    // The Movies library in the sandbox home, named by the runtime's settings, with the engine's session token.
    std::filesystem::path makeMoviesLibrary();
    // An engine stand-in (not yet started) whose dashboard asks for the Movies window and whose Movies page asks to
    // play `movie`.
    static std::unique_ptr<test::EngineStandIn> moviesEngine(const std::filesystem::path& movie);
    // A streamed movie: "Film (2001).mkv" in the Movies library (made here), played through the streaming script
    // in the runtime folder, which serves an HLS copy encoded by ffmpeg from `videoSource` (a lavfi source of
    // 320 × 240 at 25 frames a second, with its duration) and two bitmap subtitle tracks, of which only track 3 is
    // available. Its one cue covers the first 20 s on a 1,920 × 1,080 canvas: the kSubtitlePictureName picture at
    // (660, 900). Sets
    // `movie` to the file the stand-in plays; returns ffmpeg's or the picture's failure, empty on success.
    std::string makeStreamedMovie(const std::string& videoSource, std::filesystem::path& movie);
    // A movie in the Movies library (made here) whose streaming script is `script`, a shell script the runtime's
    // interpreter runs. Returns the movie the stand-in plays.
    std::filesystem::path makeMovieWithStreamingScript(const std::string& script);
    // A movie in the Movies library (made here) whose streaming script will not stop: it ignores the end of its input
    // and the terminate request, leaves a helper in its group that ignores it too, and offers a stream on a port
    // where nothing listens, so the start fails and the process is stopped but goes on running. The script writes
    // its own process id and its helper's to `group`. Returns the movie the stand-in plays.
    std::filesystem::path makeMovieWithStubbornStreamingScript(const std::filesystem::path& group);

    std::filesystem::path home_;
    std::filesystem::path executable_;
    std::filesystem::path journal_;
};

} // namespace cvii::entry
