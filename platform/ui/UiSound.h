// A short sound from a file, played on request. The headless kit plays nothing aloud: it checks that the file is a
// WAVE file when the sound is made and records each play in the journal.
//
// Journal line "sound" (see UiJournal.h for the format):
//     action   "played"
//     name     the sound's name (its file name without the extension)
//     volume   the volume it was played at, 0 to 1
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cvii::platform {

class UiKit;

inline constexpr std::string_view kSoundEvent = "sound";
// Sounds are short: a larger file is not taken.
inline constexpr std::size_t kMaxSoundFileBytes = std::size_t{8} * 1024 * 1024;

// Main thread only. The kit must outlive the sound.
class Sound {
public:
    // The sound in `file`, read by reference: none when the file is missing, not a regular file, larger than
    // kMaxSoundFileBytes or not a RIFF WAVE file.
    static std::optional<Sound> load(UiKit& kit, const std::filesystem::path& file);

    const std::string& name() const { return name_; }
    double volume() const { return volume_; }
    // Clamped to 0 to 1.
    void setVolume(double volume);
    // Starts the sound from its beginning.
    void play();
    std::size_t plays() const { return plays_; }

private:
    Sound(UiKit& kit, std::string name)
        : kit_(&kit)
        , name_(std::move(name))
    {
    }

    UiKit* kit_;
    std::string name_;
    double volume_ = 1.0;
    std::size_t plays_ = 0;
};

} // namespace cvii::platform
