// The player window's test fixtures: the window made on first use around the headless player, with the stream's
// own server on loopback (Served), a real MP4 file made with ffmpeg (Direct) and bitmap subtitle track lists
// (SubtitleTracks).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/player/LibraryMovieWindow.h"
#include "tests/main/player/LibraryPlaybackFixture.h"
#include "tests/platform/player/MediaFixtures.h"

namespace cvii::player::test_fixture {

class LibraryMovieWindowTest : public LibraryPlaybackFixture {
protected:
    LibraryMovieWindow& window()
    {
        if (!window_) {
            window_ = std::make_unique<LibraryMovieWindow>(
                LibraryMovieWindowServices{kit, workers, stopLimits}, takePlayer(), runtime, python.string());
        }
        return *window_;
    }
    LibraryMovieSession& session() override { return window().session(); }
    bool hasSession() const override { return window_ != nullptr; }

    void open(const std::filesystem::path& file = {}, const std::string& title = "Film")
    {
        window().open(file.empty() ? movie : file, title, [this] { ++returns; });
    }

    // Waits until the installed item's tracks are loaded (a stream's beside its bitmap subtitle list).
    bool tracksLoaded()
    {
        return pump([&] { return !window().isLoadingTracks(); });
    }
    // The position of the audio track the player plays; -1 for none.
    int selectedAudioPosition() const
    {
        const auto option = player->selectedMediaOption(platform::MediaCharacteristic::Audible);
        return option ? option->propertyList.position : -1;
    }

    int returns = 0;

private:
    std::unique_ptr<LibraryMovieWindow> window_;
};

class LibraryMovieWindowServedTest : public LibraryMovieWindowTest {
protected:
    void SetUp() override { serveFrom(standIn); }

    std::vector<std::string> reported() { return standIn.reported(); }

    StreamServerStandIn standIn;
};

class LibraryMovieWindowDirectTest : public LibraryMovieWindowTest {
protected:
    void SetUp() override
    {
        const auto& media = test::mediaFiles();
        ASSERT_TRUE(media.made) << media.failure;
        mp4 = media.movie;
        scriptMedia(platform::MediaSource::file(mp4), 3, [&](platform::HeadlessMediaScript& script) {
            script.keyframeInterval = 1;
        });
    }
    std::filesystem::path mp4;
};

class LibraryMovieWindowSubtitleTracksTest : public LibraryMovieWindowServedTest {
protected:
    void setTracks(std::string json)
    {
        std::lock_guard lock(standIn.mutex);
        standIn.tracksJson = std::move(json);
    }
};

} // namespace cvii::player::test_fixture
