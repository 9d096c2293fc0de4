// The library movie check on real folder trees: roots from the engine's configuration, the walk below a root
// that refuses symbolic links, and every doubt ending in no movie.
#include "main/shell/LibraryPaths.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace cvii::shell {
namespace {

// Each test lays out files in the sandbox, writes the configuration into the runtime folder and
// asks check() about a path. Tests rewrite the configuration between checks and expect the next
// answer to follow it, so validatedLibraryMovie must not keep an earlier reading.
class LibraryMovieTest : public test::SandboxedTest {
protected:
    std::filesystem::path runtime() { return sandbox().path("runtime"); }
    std::string root(std::string_view relative) { return sandbox().path(relative).string(); }

    void writeConfig(const std::string& json) { sandbox().writeFile("runtime/config.json", json); }
    void writeDestinations(const std::string& json) { sandbox().writeFile("runtime/library-destinations.json", json); }
    std::optional<std::filesystem::path> check(std::string_view path) { return validatedLibraryMovie(path, runtime()); }
    std::string moviesConfig(std::string_view relative) { return R"({"movies":")" + root(relative) + R"("})"; }
};

TEST_F(LibraryMovieTest, AMovieBelowTheMainLibraryIsFoundWithItsStepsRemoved)
{
    sandbox().writeFile("Movies/B/film.mkv", "x");
    sandbox().writeFile("Movies/Film.MKV", "x");
    sandbox().makeFolder("Movies/A");
    writeConfig(moviesConfig("Movies"));

    // "A/.." cancels out and the doubled slash and the dot vanish, which leaves Movies/B/film.mkv.
    EXPECT_EQ(check(root("Movies") + "/A/../B//./film.mkv"), sandbox().path("Movies/B/film.mkv"));
    // The extension matches in any case, and the name comes back as it was spelled.
    EXPECT_EQ(check(root("Movies") + "/Film.MKV"), sandbox().path("Movies/Film.MKV"));
    // Leaving the root and coming back is accepted, because the path is judged after its steps are
    // removed.
    EXPECT_EQ(check(root("Movies") + "/../Movies/B/film.mkv"), sandbox().path("Movies/B/film.mkv"));
}

TEST_F(LibraryMovieTest, PathsThatAreNotMoviesBelowARootAreRefused)
{
    sandbox().writeFile("Movies/film.mp3", "x");
    sandbox().writeFile("Movies/film", "x");
    sandbox().writeFile("Movies/empty.mkv", "");
    sandbox().makeFolder("Movies/folder.mkv");
    sandbox().writeFile("Movies/real.mkv", "x");
    sandbox().makeSymlink("Movies/link.mkv", sandbox().path("Movies/real.mkv"));
    sandbox().writeFile("Movies2/film.mkv", "x");
    sandbox().writeFile("Other/film.mkv", "x");
    writeConfig(moviesConfig("Movies"));

    // Movies2 begins with the same letters as Movies but is another folder, so a root has to match
    // by whole path components. The path through ".." lies outside the root once resolved. The
    // last entry gives its length, 10, because the zero byte inside would otherwise end the
    // literal after "/real".
    for (const std::string& path : std::vector<std::string>{
             root("Movies") + "/film.mp3",
             root("Movies") + "/film",
             root("Movies") + "/empty.mkv",
             root("Movies") + "/folder.mkv",
             root("Movies") + "/link.mkv",
             root("Movies") + "/missing.mkv",
             root("Movies") + "/real.mkv/",
             root("Movies2") + "/film.mkv",
             root("Movies") + "/../Other/film.mkv",
             root("Movies"),
             std::string("relative/film.mkv"),
             root("Movies") + std::string("/real\0.mkv", 10),
         }) {
        EXPECT_EQ(check(path), std::nullopt) << path;
    }
    // The same folder and configuration do accept a proper movie, so the refusals above come from
    // the paths themselves.
    EXPECT_TRUE(check(root("Movies") + "/real.mkv"));
}

TEST_F(LibraryMovieTest, ALinkBelowARootRejectsThatRootButADeeperRootCanStillAccept)
{
    sandbox().writeFile("Elsewhere/C/film.mkv", "movie");
    sandbox().makeFolder("A");
    sandbox().makeSymlink("A/B", sandbox().path("Elsewhere"));
    // Two roots cover the movie. Below root A the walk meets the link B and gives up, but for root
    // A/B/C that link lies above the root and is allowed. The answer is the resolved path under
    // Elsewhere.
    writeDestinations(R"({"destinations":[{"role":"movies","path":")" + root("A/B/C") + R"("}]})");
    writeConfig(moviesConfig("A"));
    EXPECT_EQ(check(root("A/B/C/film.mkv")), sandbox().path("Elsewhere/C/film.mkv"));

    writeDestinations(R"({"destinations":[]})");
    // With the deeper root gone only A is left, and the same path is refused.
    EXPECT_EQ(check(root("A/B/C/film.mkv")), std::nullopt);
}

TEST_F(LibraryMovieTest, ARootThatIsItselfALinkIsSkippedButLinksAboveItAreAccepted)
{
    sandbox().writeFile("Real/Movies/film.mkv", "x");
    sandbox().makeSymlink("Volume", sandbox().path("Real"));
    sandbox().makeSymlink("MoviesLink", sandbox().path("Real/Movies"));

    // Here the last component of the root is the link. In the second configuration the link is
    // Volume, one level above the root, so the movie is accepted and returned under Real.
    writeConfig(moviesConfig("MoviesLink"));
    EXPECT_EQ(check(root("MoviesLink/film.mkv")), std::nullopt);
    writeConfig(moviesConfig("Volume/Movies"));
    EXPECT_EQ(check(root("Volume/Movies/film.mkv")), sandbox().path("Real/Movies/film.mkv"));
}

TEST_F(LibraryMovieTest, DestinationsAreTakenFromTheConfigurationOrTheirOwnFile)
{
    sandbox().writeFile("Main/m.mkv", "x");
    sandbox().writeFile("Off/m.mkv", "x");
    sandbox().writeFile("On/m.mkv", "x");
    sandbox().writeFile("Tv/m.mkv", "x");
    // Only a real false switches a destination off: the string "no" leaves it on. The tv role adds
    // no movie root.
    const auto destinations = R"({"destinations":[{"role":"movies","enabled":false,"path":")" + root("Off") +
        R"("},{"role":"movies","enabled":"no","path":")" + root("On") + R"("},{"role":"tv","path":")" + root("Tv") +
        R"("}]})";

    writeDestinations(destinations);
    writeConfig(moviesConfig("Main"));
    EXPECT_TRUE(check(root("Main/m.mkv")));
    EXPECT_TRUE(check(root("On/m.mkv")));
    EXPECT_FALSE(check(root("Off/m.mkv")));
    EXPECT_FALSE(check(root("Tv/m.mkv")));

    // Set in the configuration, the destinations there win; set to a non-object, the file is not read.
    writeConfig(R"({"movies":")" + root("Main") + R"(","library_destinations":)" + destinations + "}");
    EXPECT_TRUE(check(root("On/m.mkv")));
    writeConfig(R"({"movies":")" + root("Main") + R"(","library_destinations":"x"})");
    // The file still lists On, so this refusal shows that the unusable value does not fall back to
    // it. The main library is unaffected.
    EXPECT_FALSE(check(root("On/m.mkv")));
    EXPECT_TRUE(check(root("Main/m.mkv")));

    // One destination that is not an object voids them all.
    writeConfig(moviesConfig("Main"));
    writeDestinations(R"({"destinations":[{"role":"movies","path":")" + root("On") + R"("},3]})");
    // On is valid and comes first, yet the number after it makes the whole list unusable.
    EXPECT_FALSE(check(root("On/m.mkv")));
}

TEST_F(LibraryMovieTest, UnusableRootsAreSkippedAndTheNextIsTried)
{
    sandbox().writeFile("On/m.mkv", "x");
    // Neither of the first two roots can be used: this one is relative, and the first destination
    // contains a zero character. The search has to go on to the third.
    writeConfig(R"({"movies":"Movies"})");
    writeDestinations(
        R"({"destinations":[{"role":"movies","path":"/x\u0000y"},{"role":"movies","path":")" + root("On") + R"("}]})");
    EXPECT_TRUE(check(root("On/m.mkv")));
}

TEST_F(LibraryMovieTest, AnUnreadableConfigurationRejectsEveryMovie)
{
    sandbox().writeFile("Movies/m.mkv", "x");
    // This destination alone would cover the movie, so each refusal below is due to config.json.
    writeDestinations(R"({"destinations":[{"role":"movies","path":")" + root("Movies") + R"("}]})");
    EXPECT_FALSE(check(root("Movies/m.mkv"))); // no config.json

    sandbox().writeFile("elsewhere.json", moviesConfig("Movies"));
    // The link's target holds a usable configuration, so it is the link itself that is refused.
    sandbox().makeSymlink("runtime/config.json", sandbox().path("elsewhere.json"));
    EXPECT_FALSE(check(root("Movies/m.mkv")));

    // Removes the link and not its target, so that the next configuration is a regular file.
    std::filesystem::remove(runtime() / "config.json");
    // The padding alone is 1 MiB, so the file as a whole is larger than that, although its JSON is
    // valid.
    writeConfig(R"({"movies":")" + root("Movies") + R"(","pad":")" + std::string(1'048'576, 'x') + R"("})");
    EXPECT_FALSE(check(root("Movies/m.mkv")));

    std::filesystem::remove(runtime() / "config.json");
    // Opening a FIFO for reading normally blocks until a writer appears. None does here, so the
    // check has to answer without waiting for one.
    sandbox().makeFifo("runtime/config.json");
    EXPECT_FALSE(check(root("Movies/m.mkv")));
}

TEST(ConfiguredLibraryPathTest, ReturnsUsableAbsolutePathsExactlyAsStored)
{
    // Only an absolute path is returned, with its trailing slash kept. The tilde is not expanded,
    // and the number and the path with a zero character give nothing, as do broken JSON and an
    // absent configuration.
    const std::optional<std::string> config(R"({"a":"/Volumes/Media/Movies/","b":"~/Movies","c":3,"d":"/x\u0000y"})");
    EXPECT_EQ(configuredLibraryPath(config, "a"), "/Volumes/Media/Movies/");
    EXPECT_EQ(configuredLibraryPath(config, "b"), std::nullopt);
    EXPECT_EQ(configuredLibraryPath(config, "c"), std::nullopt);
    EXPECT_EQ(configuredLibraryPath(config, "d"), std::nullopt);
    EXPECT_EQ(configuredLibraryPath(std::string("{"), "a"), std::nullopt);
    EXPECT_EQ(configuredLibraryPath(std::nullopt, "a"), std::nullopt);
}

} // namespace
} // namespace cvii::shell
