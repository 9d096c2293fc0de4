// TitleGlean: reads the text lines of still frames taken from a video, for the capture engine.
//
//   TitleGlean <frame image> [<frame image> ...]
//
// Every argument is the path of a frame image, a relative one from the current folder; there are no options (an
// argument beginning with "-" is a path like any other). The title hints in "CORVANE_TITLE_HINTS", a JSON array of
// strings, choose the recognition languages by the scripts they are written in.
//
// Standard output: one compact JSON array with one object per argument, in argument order, keys sorted, no
// trailing newline ("[]" without arguments):
//   {"frame":"<file name>","lines":["<line>",...]}              the frame was read ("lines" may be empty)
//   {"error":"Frame could not be read","frame":"<file name>"}   it was not; the frames after it are still read
// Standard error: nothing. Exit status: 0, or 1 when the array could not be written whole (a full disk, a reader
// that has gone).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/Streams.h"
#include "tools/TitleGlean/FrameReading.h"

namespace cvii::title_glean {

enum class ExitStatus : int {
    Finished = 0,
    Failed = 1, // the array could not be written whole, or the run broke down
};

struct Options {
    std::optional<std::string> hintData; // the bytes of "CORVANE_TITLE_HINTS"; nullopt when it is not set
    std::filesystem::path tessdataFolder; // where the recognizer's language data is installed
    ReadingLimits limits; // how many recognition engines may read frames side by side
};

// The languages of a run, worked out once from the hints and the installed language data.
struct RecognitionPlan {
    std::vector<std::string> hints;
    std::vector<std::string> requestedLanguages;
    std::vector<std::string> availableLanguages; // ["en-US"] when the language-data folder cannot be read
    std::vector<std::string> languages; // the requested languages that are available, in requested order

    friend bool operator==(const RecognitionPlan&, const RecognitionPlan&) = default;
};

RecognitionPlan planRecognition(const Options& options);

// The "frame" value for an argument: the last component of the path ("/a/b.png" and "b.png" give "b.png",
// "shots/" gives "shots", "/" gives "/", "" the current folder's name), with ill-formed UTF-8 repaired.
std::string frameName(const std::string& argument);

// Reads every frame of `arguments` (without the program name) and prints the array; returns the exit status.
// Several frames are read side by side, by up to four recognition engines (see FrameReading.h); the output is the
// same as when they are read one after another.
int run(const Options& options, const std::vector<std::string>& arguments, Streams& streams);

} // namespace cvii::title_glean
