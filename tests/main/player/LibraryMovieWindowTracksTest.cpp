// The player window's tracks on the headless player and real streaming processes: chapters (an offer's and a
// file's) and the chapter buttons, the audio choice (its wait after a stream seek, scripted answers, restarts), the
// Subtitles menu (a file's own text tracks, a stream's bitmap tracks plain and forced-only) and the appearance.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "tests/main/player/LibraryMovieWindowFixture.h"

namespace cvii::player {
namespace {

using namespace std::chrono_literals;
using namespace test_fixture;
using platform::HeadlessMediaScript;
using platform::MediaSource;

TEST_F(LibraryMovieWindowTest, AnOffersChaptersAreCleanedAndNeedTheOffersDuration)
{
    std::string script = kServingScript;
    const std::string offer = R"("duration":%s}\n' "$url" "$origin" "$duration")";
    ASSERT_NE(script.find(offer), std::string::npos);
    script.replace(
        script.find(offer),
        offer.size(),
        R"("duration":%s,"chapters":[600,0,300,300,-5,950]}\n' "$url" "$origin" "$duration")");
    writeStreamingScript(script);
    sandbox().writeFile("Runtime/duration", "900");
    open();
    ASSERT_TRUE(landedAgain(0));
    EXPECT_EQ(session().chapters(), (std::vector<double>{0, 300, 600}));
    window().controls().onNextChapter();
    queue.runUntilIdle();
    EXPECT_NEAR(session().moviePosition(), 300, 1e-6);
    window().finishSession();
    EXPECT_TRUE(session().chapters().empty());

    // Without a duration the starts are kept, but neither button has anywhere to go.
    sandbox().writeFile("Runtime/duration", "null");
    open();
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(session().chapters(), (std::vector<double>{0, 300, 600, 950}));
    const auto seeks = player->seeks().size();
    window().controls().onNextChapter();
    window().controls().onPreviousChapter();
    queue.runUntilIdle();
    EXPECT_EQ(player->seeks().size(), seeks);
}

TEST_F(LibraryMovieWindowDirectTest, AFilesChaptersAreReadWhenItLandsAndRepeatedPressesStepOn)
{
    scriptMedia(MediaSource::file(mp4), 3, [&](HeadlessMediaScript& script) {
        script.chapters = {2, 0, 1, 1, 5, std::nan("")};
        script.seekTime = 500ms;
    });
    open(mp4);
    ASSERT_TRUE(landedAgain(0));
    EXPECT_EQ(session().chapters(), (std::vector<double>{0, 1, 2}));
    session().setPlaybackRequested(false);
    // The second press steps on from the seek under way, not from where the picture still is.
    window().controls().onNextChapter();
    EXPECT_EQ(session().seekDestination(), 1);
    window().controls().onNextChapter();
    EXPECT_EQ(session().seekDestination(), 2);
    play(2s);
    EXPECT_NEAR(session().moviePosition(), 2, 1e-6);
    window().controls().onPreviousChapter();
    play(2s);
    EXPECT_NEAR(session().moviePosition(), 0, 1e-6);
}

TEST_F(LibraryMovieWindowTest, TheAudioChoiceWaitsAfterAStreamSeekAndCarriesOverRestartsOfTheMovie)
{
    using platform::MediaCharacteristic;
    scriptMedia(MediaSource::url(kStream), 7200, [&](HeadlessMediaScript& script) {
        script.tracks = {
            {1, MediaCharacteristic::Audible, "eng", "Main", "aac"},
            {2, MediaCharacteristic::Audible, "eng", "Commentary", "aac"},
            {3, MediaCharacteristic::Audible, "fra", "", "ac3"},
        };
    });
    // The tracks are loaded beside the stream's bitmap subtitle list, which this stream has none of.
    open();
    ASSERT_TRUE(landedAgain(0));
    ASSERT_TRUE(tracksLoaded());
    ASSERT_TRUE(window().audioGroup().has_value());
    const auto options = window().audioGroup()->options;
    ASSERT_EQ(options.size(), 3U);
    EXPECT_EQ(selectedAudioPosition(), 0); // the item's own default
    window().selectAudio(options[1]);
    EXPECT_EQ(selectedAudioPosition(), 1); // no seek before it: at once

    session().seek(1000); // waits 250 ms after the audio switch
    queue.runUntilIdle();
    EXPECT_TRUE(session().seekDestination().has_value());
    play(250ms);
    queue.runUntilIdle();
    ASSERT_FALSE(session().seekDestination().has_value());
    play(100ms);
    window().selectAudio(options[2]);
    EXPECT_TRUE(window().hasDeferredAudioSelection());
    play(50ms);
    window().selectAudio(options[0]); // replaces the postponed switch, still due 250 ms after the seek
    play(99ms);
    EXPECT_EQ(selectedAudioPosition(), 1);
    play(2ms);
    EXPECT_EQ(selectedAudioPosition(), 0);
    EXPECT_FALSE(window().hasDeferredAudioSelection());

    // A choice while a stream seek is under way switches 250 ms after that seek has finished.
    session().seek(2000); // issued 249 ms from now, 250 ms after the last switch
    window().selectAudio(options[2]);
    EXPECT_FALSE(window().hasDeferredAudioSelection());
    play(249ms);
    queue.runUntilIdle();
    ASSERT_FALSE(session().seekDestination().has_value());
    play(249ms);
    EXPECT_EQ(selectedAudioPosition(), 0);
    play(2ms);
    EXPECT_EQ(selectedAudioPosition(), 2);
    session().restartStream(movie, {300, true, std::nullopt}, false);
    ASSERT_TRUE(landedAgain(1));
    ASSERT_TRUE(tracksLoaded());
    EXPECT_EQ(selectedAudioPosition(), 2); // the new item plays the same choice

    window().finishSession();
    EXPECT_FALSE(window().audioPreference().has_value());
    EXPECT_FALSE(window().audioGroup().has_value());
    open();
    ASSERT_TRUE(landedAgain(2));
    EXPECT_EQ(selectedAudioPosition(), 0);
}

TEST_F(LibraryMovieWindowTest, AScriptedAnswerChoosesAnAudioTrackAndTheMenuFollowsTheChoice)
{
    using platform::MediaCharacteristic;
    scriptMedia(MediaSource::url(kStream), 7200, [&](HeadlessMediaScript& script) {
        script.tracks = {
            {1, MediaCharacteristic::Audible, "eng", "Main", "aac"},
            {2, MediaCharacteristic::Audible, "eng", "Commentary", "aac"},
        };
    });
    answers.script("movieAudioTracks", Json::array({"Commentary"}));
    const auto lastMenu = [&](std::string_view identifier) {
        OrderedJson found;
        for (const auto& event : journal.events()) {
            if (event.value("event", "") == "player" && event.value("action", "") == "menu" &&
                event.value("identifier", "") == identifier) {
                found = event["items"];
            }
        }
        return found.dump();
    };
    open();
    ASSERT_TRUE(landedAgain(0));
    ASSERT_TRUE(tracksLoaded());
    queue.runUntilIdle(); // the answer's task
    const auto audioMenus = [&] {
        std::vector<std::string> menus;
        for (const auto& event : journal.events()) {
            if (event.value("action", "") == "menu" && event.value("identifier", "") == "movieAudioTracks") {
                menus.push_back(event["items"].dump());
            }
        }
        return menus;
    }();
    ASSERT_GE(audioMenus.size(), 2U);
    EXPECT_EQ( // filled when the item was ready, the item's own track marked
        audioMenus[audioMenus.size() - 2],
        R"([{"title":"Audio","on":false},{"title":"Main","on":true},{"title":"Commentary","on":false}])");
    EXPECT_EQ(selectedAudioPosition(), 1);
    ASSERT_TRUE(window().audioPreference().has_value());
    EXPECT_EQ(window().audioPreference()->title, "Commentary");
    EXPECT_EQ(
        lastMenu("movieAudioTracks"),
        R"([{"title":"Audio","on":false},{"title":"Main","on":false},{"title":"Commentary","on":true}])");
    EXPECT_TRUE(answers.remaining().empty());

    // Right after a stream seek the switch waits, but the mark moves at once.
    session().seek(1000);
    play(250ms);
    queue.runUntilIdle();
    ASSERT_FALSE(session().seekDestination().has_value());
    EXPECT_TRUE(window().controls().audio().trackMenu({"Main"}));
    EXPECT_TRUE(window().hasDeferredAudioSelection());
    EXPECT_EQ(selectedAudioPosition(), 1);
    EXPECT_EQ(window().controls().audio().menu().itemAt(1)->state(), platform::ControlState::On);
    play(250ms);
    EXPECT_EQ(selectedAudioPosition(), 0);

    // A restart plays and marks the same choice on the new item.
    window().controls().audio().trackMenu({"Commentary"});
    session().restartStream(movie, {300, true, std::nullopt}, false);
    ASSERT_TRUE(landedAgain(1));
    ASSERT_TRUE(tracksLoaded());
    EXPECT_EQ(selectedAudioPosition(), 1);
    EXPECT_EQ(window().controls().audio().menu().itemAt(2)->state(), platform::ControlState::On);

    // The end of the movie clears both menus.
    window().finishSession();
    EXPECT_EQ(lastMenu("movieAudioTracks"), R"([{"title":"Audio","on":true}])");
    EXPECT_EQ(lastMenu("movieSubtitles"), "[]");
    EXPECT_FALSE(window().controls().audio().isEnabled());
    EXPECT_TRUE(window().controls().subtitles().isHidden());
}

// The Subtitles menu as the strip shows it, below its title item: each item's title with " *" when marked, "-" for
// a separator, a submenu's items as "<parent>/<title>" (the Appearance submenu only by its own title).
std::vector<std::string> subtitleMenu(const LibraryMovieWindow& window)
{
    std::vector<std::string> shown;
    const platform::PopUpButton& popUp = window.controls().subtitles();
    if (popUp.isHidden() || !popUp.hasMenu()) {
        return shown;
    }
    const auto describe = [](const platform::MenuItem& item) {
        return item.title() + (item.state() == platform::ControlState::On ? " *" : "");
    };
    const auto items = popUp.menu().items();
    for (std::size_t i = 1; i < items.size(); ++i) {
        const platform::MenuItem& item = *items[i];
        if (item.isSeparator()) {
            shown.emplace_back("-");
            continue;
        }
        shown.push_back(describe(item));
        if (item.submenu() != nullptr && item.title() != "Appearance") {
            for (const platform::MenuItem* inner : item.submenu()->items()) {
                shown.push_back(item.title() + "/" + describe(*inner));
            }
        }
    }
    return shown;
}

TEST_F(LibraryMovieWindowDirectTest, AFilesOwnTextTracksFormTheSubtitlesMenuAndAreChosenOnTheItem)
{
    using platform::MediaCharacteristic;
    scriptMedia(MediaSource::file(mp4), 3, [&](HeadlessMediaScript& script) {
        script.tracks = {
            {1, MediaCharacteristic::Audible, "eng", "", "aac"},
            {1, MediaCharacteristic::Legible, "eng", "", "subrip"},
            {2, MediaCharacteristic::Legible, "fra", "Forced", "mov_text"},
        };
    });
    open(mp4);
    ASSERT_TRUE(landedAgain(0));
    ASSERT_TRUE(tracksLoaded());
    EXPECT_EQ(subtitleMenu(window()), (std::vector<std::string>{"Off *", "English", "Forced", "-", "Appearance"}));
    EXPECT_FALSE(window().controls().subtitles().isHidden());

    ASSERT_TRUE(window().controls().subtitles().trackMenu({"English"}));
    queue.runUntilIdle();
    const auto chosen = player->selectedMediaOption(MediaCharacteristic::Legible);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->displayName, "English");
    EXPECT_EQ(subtitleMenu(window()), (std::vector<std::string>{"Off", "English *", "Forced", "-", "Appearance"}));

    ASSERT_TRUE(window().controls().subtitles().trackMenu({"Off"}));
    queue.runUntilIdle();
    EXPECT_FALSE(player->selectedMediaOption(MediaCharacteristic::Legible).has_value());
    EXPECT_EQ(subtitleMenu(window()).front(), "Off *");
}

TEST_F(LibraryMovieWindowDirectTest, TheAppearanceRestylesTheItemsTextAndReachesTheSubtitleController)
{
    open(mp4);
    ASSERT_TRUE(landedAgain(0));
    EXPECT_FALSE(player->textStyleRules().has_value()) << "the default appearance has no rules";
    auto appearance = window().subtitleAppearance().makeMenu();
    platform::MenuItem* larger = appearance->itemAtTitlePath({"Size", "Larger"});
    ASSERT_NE(larger, nullptr);
    window().subtitleAppearance().selectAppearance(*larger);
    ASSERT_TRUE(player->textStyleRules().has_value());
    EXPECT_EQ(player->textStyleRules()->relativeFontSize, 120);
    EXPECT_EQ(window().captions().appearance().size, LibrarySubtitleAppearance::Size::Larger);
    EXPECT_EQ(LibrarySubtitleAppearance::load(defaults).size, LibrarySubtitleAppearance::Size::Larger);

    // The next item gets the rules as it is installed, and the next window starts from the stored appearance.
    window().finishSession();
    open(mp4);
    ASSERT_TRUE(landedAgain(1));
    ASSERT_TRUE(player->textStyleRules().has_value());
    EXPECT_EQ(player->textStyleRules()->relativeFontSize, 120);
}

const std::string kThreeTracks =
    R"({"tracks":[{"index":0,"title":"Director","language":"en","forced":false,"available":true},
                  {"index":4,"language":"de","forced":false,"available":false},
                  {"index":7,"language":"fr","forced":false,"available":true}]})";

TEST_F(LibraryMovieWindowSubtitleTracksTest, AStreamOffersItsAvailableBitmapTracksPlainAndForcedOnly)
{
    setTracks(kThreeTracks);
    open();
    ASSERT_TRUE(landedAgain(0));
    ASSERT_TRUE(tracksLoaded());
    const std::string french = LibrarySubtitleTrack{7, std::nullopt, std::string("fr"), false, true}.name();
    EXPECT_EQ(
        subtitleMenu(window()),
        (std::vector<std::string>{
            "Off *",
            "Director",
            french,
            "Forced Only",
            "Forced Only/Director",
            "Forced Only/" + french,
            "-",
            "Appearance"}));
    EXPECT_FALSE(window().nativeSubtitleGroup().has_value()) << "a stream offers no text tracks of its own";

    ASSERT_TRUE(window().controls().subtitles().trackMenu({"Forced Only", "Director"}));
    queue.runUntilIdle();
    ASSERT_TRUE(window().selectedSubtitle().has_value());
    EXPECT_EQ(window().selectedSubtitle()->index, 0);
    EXPECT_TRUE(window().forcedSubtitles());
    // Only the Forced Only item is marked: neither Off nor the plain track.
    EXPECT_EQ(
        subtitleMenu(window()),
        (std::vector<std::string>{
            "Off",
            "Director",
            french,
            "Forced Only",
            "Forced Only/Director *",
            "Forced Only/" + french,
            "-",
            "Appearance"}));

    // A restart whose list still has the track keeps the choice.
    session().restartStream(movie, {300, true, std::nullopt}, false);
    ASSERT_TRUE(landedAgain(1));
    ASSERT_TRUE(tracksLoaded());
    ASSERT_TRUE(window().selectedSubtitle().has_value());
    EXPECT_TRUE(window().forcedSubtitles());

    // One whose list has it unavailable drops it, the forced-only switch with it, so Off is marked again.
    setTracks(R"({"tracks":[{"index":0,"forced":false,"available":false},
                             {"index":7,"language":"fr","forced":false,"available":true}]})");
    session().restartStream(movie, {600, true, std::nullopt}, false);
    ASSERT_TRUE(landedAgain(2));
    ASSERT_TRUE(tracksLoaded());
    EXPECT_FALSE(window().selectedSubtitle().has_value());
    EXPECT_FALSE(window().forcedSubtitles());
    EXPECT_EQ(
        subtitleMenu(window()),
        (std::vector<std::string>{"Off *", french, "Forced Only", "Forced Only/" + french, "-", "Appearance"}));

    // Another movie forgets the choice.
    ASSERT_TRUE(window().controls().subtitles().trackMenu({french}));
    queue.runUntilIdle();
    ASSERT_TRUE(window().selectedSubtitle().has_value());
    window().finishSession();
    EXPECT_FALSE(window().selectedSubtitle().has_value());
    EXPECT_TRUE(window().controls().subtitles().isHidden());
}

TEST_F(LibraryMovieWindowSubtitleTracksTest, NoListOrNoAvailableTrackShowsNoSubtitlesMenu)
{
    for (const std::string& list :
         {std::string(),
          std::string(R"({"tracks":[{"index":2,"forced":false,"available":false}]})"),
          std::string(R"({"tracks":[]})"),
          std::string("not json")}) {
        SCOPED_TRACE(list);
        setTracks(list);
        open();
        ASSERT_TRUE(landedAgain(landings()));
        ASSERT_TRUE(tracksLoaded());
        EXPECT_TRUE(window().controls().subtitles().isHidden());
        EXPECT_TRUE(subtitleMenu(window()).empty());
        window().finishSession();
    }
}

} // namespace
} // namespace cvii::player
