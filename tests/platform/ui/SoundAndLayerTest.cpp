// Sounds played through the kit, layer backgrounds and borders, tooltips and the reduce-motion setting.
#include <string>

#include "platform/ui/UiButton.h"
#include "platform/ui/UiSound.h"
#include "platform/ui/UiView.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

// The smallest WAVE header: "RIFF", a size, "WAVE".
const std::string kWave = std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(24, '\0');

// A fixture class of its own gives these tests the suite name SoundTest while they use the kit,
// sandbox and in-memory journal of UiKitTest unchanged.
class SoundTest : public UiKitTest {};

TEST_F(SoundTest, EachPlayIsRecordedWithTheSoundsNameAndVolume)
{
    sandbox().writeFile("BarcodeCapture.wav", kWave);
    auto sound = Sound::load(kit(), sandbox().path("BarcodeCapture.wav"));
    ASSERT_TRUE(sound);
    // The name is the file's name without its folder and extension, and it is what the journal
    // lines carry.
    EXPECT_EQ(sound->name(), "BarcodeCapture");
    sound->setVolume(0.65);
    sound->play();
    // 3 is above the top of the range, so the second play is recorded with volume 1.0.
    sound->setVolume(3);
    sound->play();
    EXPECT_EQ(sound->plays(), 2U);
    EXPECT_EQ(
        journalLines(),
        (std::vector<std::string>{
            R"({"event":"sound","action":"played","name":"BarcodeCapture","volume":0.65})",
            R"({"event":"sound","action":"played","name":"BarcodeCapture","volume":1.0})"}));
}

TEST_F(SoundTest, OnlyARegularWaveFileMakesASound)
{
    sandbox().writeFile("text.wav", "hello, this is not a sound");
    sandbox().writeFile("short.wav", "RIFF");
    // A valid 40-byte header followed by kMaxSoundFileBytes zeros is 40 bytes over the limit, so
    // only the size can be the reason for refusing it.
    sandbox().writeFile("large.wav", kWave + std::string(kMaxSoundFileBytes, '\0'));
    sandbox().makeFolder("folder.wav");
    for (const char* name : {"missing.wav", "text.wav", "short.wav", "large.wav", "folder.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Sound::load(kit(), sandbox().path(name)));
    }
    EXPECT_TRUE(journalLines().empty());
}

TEST_F(UiKitTest, ALayerKeepsItsBackgroundAndBorderUntilLayerBackingIsTurnedOff)
{
    View view;
    EXPECT_EQ(view.layer(), nullptr);
    view.setWantsLayer(true);
    ASSERT_NE(view.layer(), nullptr);
    EXPECT_EQ(*view.layer(), ViewLayer{});
    view.layer()->backgroundColor = Color::black();
    // The components are fractions of 1, so 144 becomes about 0.565. The divisor must be 255.0,
    // because 30 / 255 in integers would be 0.
    view.layer()->borderColor = Color::sRGB(30 / 255.0, 144 / 255.0, 1, 1);
    view.layer()->borderWidth = 1;
    view.setWantsLayer(true); // again: the layer stays as it is
    EXPECT_EQ(view.layer()->backgroundColor, Color::black());
    EXPECT_EQ(view.layer()->borderWidth, 1);
    // Turning layer backing off drops the layer itself, so code has to ask for layer() again
    // rather than hold on to an earlier pointer.
    view.setWantsLayer(false);
    EXPECT_EQ(view.layer(), nullptr);
    EXPECT_FALSE(view.wantsLayer());

    Button button("Reset");
    EXPECT_EQ(button.toolTip(), "");
    button.setToolTip("What the button does.");
    EXPECT_EQ(button.toolTip(), "What the button does.");
    EXPECT_FALSE(backend().reduceMotion());
}

} // namespace
} // namespace cvii::platform::test_ui
