#include "tests/main/entry/BuiltApplicationFixture.h"

#include "common/Json.h"

namespace cvii::shell {

namespace fs = std::filesystem;

void BuiltApplicationTest::SetUp()
{
    home_ = sandbox().makeFolder("home");
    executable_ = sandbox().copyExecutable("Corvane II.app/Contents/MacOS/CorvaneII", CVII_CORVANEII_BIN);
    sandbox().makeFolder("Corvane II.app/Contents/Resources");
    journal_ = sandbox().path("journal.jsonl");
}

std::string BuiltApplicationTest::journal() const
{
    return fs::exists(journal_) ? test::Sandbox::readFile(journal_) : std::string();
}

fs::path BuiltApplicationTest::makeMoviesLibrary()
{
    const fs::path library = sandbox().makeFolder("home/Media/Movies");
    sandbox().writeFile(std::string(kRuntime) + "/config.json", R"({"movies":")" + library.string() + R"("})");
    sandbox().writeFile(std::string(kRuntime) + "/local-session.json", R"({"token":"t0ken"})");
    return library;
}

std::unique_ptr<test::EngineStandIn> BuiltApplicationTest::moviesEngine(const fs::path& movie)
{
    auto engine = std::make_unique<test::EngineStandIn>(test::EngineStandInOptions{.token = "t0ken"});
    engine->setDashboardMessages({Json{{"action", "browseLibrary"}, {"kind", "movies"}}});
    engine->setPage(
        "/library?kind=movies",
        test::EngineStandIn::libraryPage(
            "movies", {Json{{"action", "playLibraryMovie"}, {"path", movie.string()}, {"title", "Film"}}}));
    return engine;
}

} // namespace cvii::shell
