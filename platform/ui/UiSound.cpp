/*
 * Makes a sound from a file that passes a size and header check, then counts each play and writes
 * it to the kit's journal.
 */
#include "platform/ui/UiSound.h"

#include <algorithm>

#include "common/Files.h"
#include "common/Json.h"
#include "platform/ui/UiKit.h"

namespace cvii::platform {

std::optional<Sound> Sound::load(UiKit& kit, const std::filesystem::path& file)
{
    const auto bytes = readRegularFile(file, kMaxSoundFileBytes, Links::Follow);
    // "RIFF", the chunk size, "WAVE": the header of every WAVE file.
    if (!bytes || bytes->size() < 12 || bytes->compare(0, 4, "RIFF") != 0 || bytes->compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    // Only the name outlives loading: "chime.wav" gives "chime", and the bytes read are dropped
    // here.
    return Sound(kit, file.stem().string());
}

void Sound::setVolume(double volume)
{
    volume_ = std::clamp(volume, 0.0, 1.0);
}

void Sound::play()
{
    ++plays_;
    kit_->journal().record(kSoundEvent, OrderedJson{{"action", "played"}, {"name", name_}, {"volume", volume_}});
}

} // namespace cvii::platform
