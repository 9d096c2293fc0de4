// The dashboard's update hand-offs on the real run loop, with a fixture application in a home folder that ships a
// copy of the built updater sealed at test time, the built signature tool, and real children opened through the
// workspace.
#include "main/shell/UpdateHandOff.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/UpdateWork.h"
#include "cvii/BuildVersion.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/Workspace.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"

namespace cvii::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One call of reportUpdateInstaller, held as an owned string and a flag. The defaulted equality
// compares both, so a test can hold a whole sequence of reports against an expected vector and
// notice a missing, extra or reordered one.
struct Report {
    std::string message;
    bool busy;
    friend bool operator==(const Report&, const Report&) = default;
};

// Keys and values go in unescaped, so an ampersand or an angle bracket in one would break the XML;
// the callers here pass plain names and numbers. Values become string elements, so a build number
// is text in the property list, as "100".
std::string plist(const std::vector<std::pair<std::string, std::string>>& strings)
{
    std::string text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, value] : strings) {
        text += "<key>" + key + "</key><string>" + value + "</string>\n";
    }
    return text + "</dict></plist>\n";
}

// The signature tool runs as a child with the test key. A failed assertion in a helper leaves just
// the helper: the test is marked as failed, but the calling code goes on with an unsealed bundle.
void seal(const fs::path& bundle, const std::string& identifier)
{
    const test::ToolResult sealed = test::runBinary(
        CVII_CODESIGN_TOOL,
        {"--sign",
         (fs::path(CVII_SIGNING_FIXTURES) / "test-key.pem").string(),
         "--identifier",
         identifier,
         bundle.string()});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
}

// The fixture is itself the host given to the hand-off, so reports land in reports_ and the window
// for panels is window_. A test arranges files and members first, then calls makeHandOff, then
// makes its requests.
class UpdateHandOffTest
    : public test::SandboxedTest
    , public UpdateHandOff::Host {
protected:
    // The installed application is build 100. That is why the tests ask for 120 when a request
    // should go ahead, and for 100 or 99 when it should be refused as not newer.
    void SetUp() override
    {
        environment_.set("HOME", home().string());
        environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string());
        // Cleared so that values set in the shell that runs the tests cannot reach them; the
        // journal and the answers come from the fixture's own objects instead.
        environment_.set("CORVANE_UI_JOURNAL", std::nullopt);
        environment_.set("CORVANE_UI_ANSWERS", std::nullopt);
        application_ = home() / "Applications/Corvane II.app";
        sandbox().writeFile(
            "home/Applications/Corvane II.app/Contents/Info.plist",
            plist({{"CFBundleExecutable", "CorvaneII"}, {"CFBundleVersion", "100"}}));
        fs::create_directories(application_ / "Contents/Resources");
    }

    // The hand-off goes first, then the pool it was given, while the queue, the kit and the window
    // still exist. Left to the destructor, reports_ would go before the hand-off, because it is
    // declared last, and a late report would then touch a dead vector.
    void TearDown() override
    {
        handOff_.reset();
        workers_.reset();
    }

    fs::path home() { return sandbox().path("home"); }
    fs::path updates() { return updatesFolder(home()); }

    // The built updater's bundle copied into the application's resources, sealed with the test key unless told.
    void shipUpdater(bool sealed = true, bool runnable = true)
    {
        const fs::path copy = application_ / "Contents/Resources/Update CVII.app";
        fs::copy(CVII_UPDATER_BUNDLE, copy, fs::copy_options::recursive);
        // Taking the execute permission away comes before sealing, so the signature is made over
        // the copy as it will be found. With sealed true and runnable false the copy passes its
        // checks and fails only when it is opened.
        if (!runnable) {
            fs::permissions(copy / "Contents/MacOS/Update CVII", fs::perms(0644));
        }
        if (sealed) {
            seal(copy, "corvanesuite.mac.updater");
        }
    }

    // The text is a JSON array of answers for panels; the default holds none. application_ and
    // codesign_ are read here, so a test that wants other values must assign them before this
    // call. It may be called again in one test, to start over with new answers.
    void makeHandOff(const std::string& answers = "[]")
    {
        // On a second call the old objects go in the reverse of the order they were built: the
        // hand-off uses the pool and the kit, and the window was made from the kit that is
        // replaced below.
        handOff_.reset();
        workers_.reset();
        window_.reset();
        Result<platform::UiAnswers> parsed = platform::UiAnswers::fromText(answers);
        // Text that does not parse ends this helper early with handOff_ still null, so the test
        // must pass valid JSON before it makes a request.
        ASSERT_TRUE(parsed) << parsed.error().message;
        answers_ = std::make_unique<platform::UiAnswers>(std::move(parsed).value());
        kit_ = std::make_unique<platform::UiKit>(
            platform::UiKit::Services{backend_, queue_, journal_, *answers_, clock_, defaults_});
        window_ = std::make_unique<platform::Window>(
            *kit_, platform::Rect({0, 0}, {800, 600}), platform::WindowStyleMask{platform::WindowStyle::Titled});
        workers_ = std::make_unique<platform::ThreadWorkerPool>(2);
        handOff_ = std::make_unique<UpdateHandOff>(
            *kit_,
            *workers_,
            UpdateHandOff::Setting{home(), application_, sandbox().path("support"), codesign_},
            *this);
    }

    // The message is copied into a string because a view does not own its text, which need not
    // outlive the call.
    void reportUpdateInstaller(std::string_view message, bool busy) override
    {
        reports_.push_back({std::string(message), busy});
    }
    platform::Window* mainWindow() override { return window_.get(); }

    // Runs the loop until `count` reports have come or the time is up.
    bool waitForReports(std::size_t count, std::chrono::seconds limit = 60s)
    {
        const auto deadline = test::deadlineIn(limit);
        // Work finished on the pool reaches the host through the main queue, so sleeping would not
        // do: the loop has to run. Short slices let the count be looked at again soon. More than
        // `count` reports also end the wait, which is why tests compare the whole vector
        // afterwards.
        while (reports_.size() < count && std::chrono::steady_clock::now() < deadline) {
            queue_.runFor(20ms);
        }
        // Counted once more, so that reports arriving in the last slice are accepted even when the
        // deadline passed meanwhile.
        return reports_.size() >= count;
    }

    // Lists the entries of the updates folder whose names are UUIDs, the form of a work folder's
    // name, and leaves out others. With the error_code overloads a missing updates folder gives an
    // empty list instead of an exception, so "none left" also holds when the folder was never
    // made.
    std::vector<fs::path> workFolders()
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(updates(), error), end; !error && it != end; it.increment(error)) {
            if (isUUIDText(it->path().filename().string())) {
                found.push_back(it->path());
            }
        }
        return found;
    }

    test::ScopedEnvironment environment_;
    fs::path application_;
    // Handed over when makeHandOff builds the setting; a test that wants another tool assigns the
    // path before that.
    fs::path codesign_ = CVII_CODESIGN_TOOL;
    platform::SystemClock clock_;
    // Built from clock_, so it must stay declared after it: members are initialized in the order
    // of declaration.
    platform::RunLoopMainQueue queue_{clock_};
    // Given no file and told to keep its events in memory, where the tests read them back through
    // events().
    platform::UiJournal journal_{std::nullopt, platform::UiJournal::Memory::Keep};
    platform::UserDefaults defaults_{sandbox().path("defaults.json")};
    platform::HeadlessUiBackend backend_;
    // These stay null until makeHandOff fills them. They are declared in the order they depend on
    // one another, so that plain destruction, which runs backwards, also takes users before what
    // they use.
    std::unique_ptr<platform::UiAnswers> answers_;
    std::unique_ptr<platform::UiKit> kit_;
    std::unique_ptr<platform::Window> window_;
    std::unique_ptr<platform::ThreadWorkerPool> workers_;
    std::unique_ptr<UpdateHandOff> handOff_;
    std::vector<Report> reports_;
};

// The publisher must fill a whole line once spaces and tabs around it are dropped: text in front
// of the key or one more character after the team is refused. An offered build is one to nine
// digits without a leading zero, so 999999999 passes while 1234567890, with ten digits, does not.
TEST(UpdateHandOffRules, PublisherLinesAndOfferedBuilds)
{
    EXPECT_TRUE(matchingUpdatePublisher("Identifier=x\n \tTeamIdentifier=CVII7Q2M4K\t \nAuthority=y\n"));
    EXPECT_FALSE(matchingUpdatePublisher("Note: TeamIdentifier=CVII7Q2M4K\n"));
    EXPECT_FALSE(matchingUpdatePublisher("TeamIdentifier=CVII7Q2M4KX\n"));
    for (const char* build : {"1", "120", "999999999"}) {
        EXPECT_TRUE(isOfferedBuild(build)) << build;
    }
    for (const char* build : {"", "0", "007", "+5", "-3", " 5", "1234567890", "12a"}) {
        EXPECT_FALSE(isOfferedBuild(build)) << build;
    }
}

TEST(UpdateHandOffRules, DeveloperInstallerPackageTests)
{
    const Json wrapper{{"CFBundleIdentifier", "corvanesuite.developer-installer"}, {"CFBundleVersion", "120"}};
    const Json payload{{"flavor", "developer"}, {"build", "120"}, {"upgrade_supported", true}};
    const Json application{{"CFBundleIdentifier", "corvanesuite.mac"}, {"CFBundleVersion", "120"}};
    // The three dictionaries agree here on flavor, identifiers and build. This match is the base
    // for the cases below, which would prove nothing if the unchanged set were refused as well.
    EXPECT_TRUE(matchingUpdateInstaller(wrapper, payload, application, "developer", "120"));
    struct Case {
        const char* label;
        Json wrapper;
        Json payload;
        Json application;
    };
    // Apart from the last, each case swaps one of the three dictionaries and keeps the other two,
    // so a refusal can be put down to that one. The build must be text: the number 120 does not
    // match "120". A missing upgrade flag counts the same as false.
    const Case cases[] = {
        {"consumer installer",
         Json{{"CFBundleIdentifier", "corvanesuite.beta-installer"}, {"CFBundleVersion", "120"}},
         payload,
         application},
        {"wrapper of another build",
         Json{{"CFBundleIdentifier", "corvanesuite.developer-installer"}, {"CFBundleVersion", "121"}},
         payload,
         application},
        {"manifest build as a number",
         wrapper,
         Json{{"flavor", "developer"}, {"build", 120}, {"upgrade_supported", true}},
         application},
        {"upgrade not supported",
         wrapper,
         Json{{"flavor", "developer"}, {"build", "120"}, {"upgrade_supported", false}},
         application},
        {"upgrade support missing", wrapper, Json{{"flavor", "developer"}, {"build", "120"}}, application},
        {"the application itself", application, payload, application},
        {"inner application of another build",
         wrapper,
         payload,
         Json{{"CFBundleIdentifier", "corvanesuite.mac"}, {"CFBundleVersion", "119"}}},
        {"empty dictionaries", Json::object(), Json::object(), Json::object()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(matchingUpdateInstaller(c.wrapper, c.payload, c.application, "developer", "120")) << c.label;
    }
}

// Without a user-dirs.dirs file the answer is Downloads below the given home. The file is read
// again on each call, as the changed answers show. $HOME in it stands for the folder passed in,
// giving /home/u/Fetched, while an absolute path such as /srv/in is taken as it is.
TEST(UpdateHandOffRules, DownloadsFolderFromTheUserDirectories)
{
    test::Sandbox box;
    test::ScopedEnvironment environment;
    environment.set("XDG_CONFIG_HOME", box.path("config").string());
    EXPECT_EQ(downloadsFolder("/home/u"), fs::path("/home/u/Downloads"));
    box.writeFile("config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(downloadsFolder("/home/u"), fs::path("/home/u/Fetched"));
    box.writeFile("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/in\"\n");
    EXPECT_EQ(downloadsFolder("/home/u"), fs::path("/srv/in"));
}

TEST_F(UpdateHandOffTest, RefusesRequestsThatMayNotStart)
{
    makeHandOff();
    // The first seven are not well-formed build numbers; "100" is the installed build and "99" an
    // older one. All nine are refused within the call itself, so the reports can be compared
    // without running the loop.
    for (const char* build : {"0", "007", "+5", "-3", " 5", "1234567890", "", "100", "99"}) {
        handOff_->installAvailableUpdate(build);
    }
    EXPECT_EQ(reports_, std::vector<Report>(9, Report{kCheckBeforeInstalling, false}));
    EXPECT_FALSE(handOff_->automaticUpdateRunning());

    reports_.clear();
    // An installed version that is no whole build number cannot be compared, so even 120 is
    // refused. The same hand-off is used on purpose: it has to read the property list at the time
    // of the request, not when it was made.
    sandbox().writeFile("home/Applications/Corvane II.app/Contents/Info.plist", plist({{"CFBundleVersion", "1.0"}}));
    handOff_->installAvailableUpdate("120");
    EXPECT_EQ(reports_, (std::vector<Report>{{kCheckBeforeInstalling, false}}));
}

// The built application bundle's own Info.plist carries this build's number: an update to the next build starts
// (the staging then fails here, as no updater is shipped in the fixture), one to the same build is refused.
TEST_F(UpdateHandOffTest, TheBuiltApplicationsBuildAcceptsANewerUpdateOnly)
{
    fs::copy_file(
        fs::path(CVII_CORVANEII_BUNDLE) / "Contents/Info.plist",
        application_ / "Contents/Info.plist",
        fs::copy_options::overwrite_existing);
    // Taken from the build's own number, so the test holds whatever that number is. The next build
    // is worked out as an integer and turned back into text, the form requests take.
    const std::int64_t built = std::stoll(build::kBuildNumber);
    makeHandOff();
    handOff_->installAvailableUpdate(build::kBuildNumber);
    EXPECT_EQ(reports_, (std::vector<Report>{{kCheckBeforeInstalling, false}}));

    reports_.clear();
    handOff_->installAvailableUpdate(std::to_string(built + 1));
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports_, (std::vector<Report>{{kDownloadingUpdate, true}, {kUpdaterNotPrepared, false}}));
}

// A release runs the signature tool its bundle ships; one that is missing fails the staging like a refusal.
TEST_F(UpdateHandOffTest, AMissingSignatureToolFailsTheStaging)
{
    shipUpdater();
    // Nothing is created at this path. The updater shipped above is sealed, so the absent tool is
    // all that can fail the staging. The assignment has to come before makeHandOff, which copies
    // the path into the setting.
    codesign_ = application_ / "Contents/Helpers/codesign";
    makeHandOff();
    handOff_->installAvailableUpdate("120");
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports_, (std::vector<Report>{{kDownloadingUpdate, true}, {kUpdaterNotPrepared, false}}));
    EXPECT_TRUE(workFolders().empty());
    EXPECT_FALSE(handOff_->automaticUpdateRunning());
}

TEST_F(UpdateHandOffTest, RefusesACopyOutsideTheApplicationsFolder)
{
    const fs::path elsewhere = sandbox().path("Volumes/CVII/Corvane II.app");
    // fs::copy makes the target folder itself but not the folders above it. The copy keeps its
    // property list with build 100, so the request for 120 is refused for the place and not for
    // the number.
    fs::create_directories(elsewhere.parent_path());
    fs::copy(application_, elsewhere, fs::copy_options::recursive);
    application_ = elsewhere;
    makeHandOff();
    handOff_->installAvailableUpdate("120");
    EXPECT_EQ(reports_, (std::vector<Report>{{kOpenFromApplications, false}}));
}

TEST_F(UpdateHandOffTest, OpensTheVerifiedUpdaterWatchesItAndShowsItsResult)
{
    shipUpdater();
    // A work folder a failed run left behind goes before the new one is made.
    const fs::path stale = updates() / "11111111-2222-3333-4444-555555555555";
    fs::create_directories(stale / "Update CVII.app");
    makeHandOff();

    handOff_->installAvailableUpdate("120");
    // Sent before the loop has run, so the first request is still under way. The second is turned
    // away with busy false and leaves the first one running, which accounts for the order of the
    // three reports.
    handOff_->installAvailableUpdate("120");
    EXPECT_TRUE(handOff_->automaticUpdateRunning());
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(reports_[0], (Report{kDownloadingUpdate, true}));
    EXPECT_EQ(reports_[1], (Report{kUpdateAlreadyRunning, false}));
    // The updater cannot reach the update server from here: it records its failure, and that sentence reaches the
    // page word for word.
    EXPECT_FALSE(reports_[2].busy);
    EXPECT_TRUE(
        reports_[2].message == "The update could not be downloaded. Try Update again." ||
        reports_[2].message == "The update download did not finish. Try Update again.")
        << reports_[2].message;
    // Looked at as soon as the third report is in, with no further wait: by then the run is over,
    // the watch on the updater is dropped and both the new and the stale work folder are gone.
    EXPECT_FALSE(handOff_->automaticUpdateRunning());
    EXPECT_EQ(handOff_->automaticUpdateExit(), nullptr);
    EXPECT_TRUE(workFolders().empty()) << "no work folder remains";
    EXPECT_FALSE(fs::exists(stale));

    const std::vector<OrderedJson> events = journal_.events();
    ASSERT_FALSE(events.empty());
    // The journal's first event is the opening of the updater. The order of the arguments matters,
    // as the updater receives them as its command line: the build asked for, then the work folder.
    EXPECT_EQ(events.front()["event"], "workspace-open");
    EXPECT_EQ(events.front()["arguments"][0], "--build");
    EXPECT_EQ(events.front()["arguments"][1], "120");
    EXPECT_EQ(events.front()["arguments"][2], "--work");
}

TEST_F(UpdateHandOffTest, AnUpdaterThatFailsItsChecksIsNeverOpened)
{
    // An unsealed copy; then a sealed one behind an updates folder that is a link.
    for (const bool linkedUpdates : {false, true}) {
        SCOPED_TRACE(linkedUpdates ? "updates folder that is a link" : "unsealed copy");
        // The flag doubles as `sealed`, so each round has a single fault: first an unsealed copy
        // with an ordinary updates folder, then a sealed copy with a linked one.
        shipUpdater(linkedUpdates);
        if (linkedUpdates) {
            const fs::path elsewhere = sandbox().makeFolder("elsewhere");
            // Just the parent is created, because the updates path itself has to be free for the
            // link.
            fs::create_directories(updates().parent_path());
            fs::create_directory_symlink(elsewhere, updates());
        }
        makeHandOff();
        handOff_->installAvailableUpdate("120");
        ASSERT_TRUE(waitForReports(2));
        EXPECT_EQ(reports_[1], (Report{kUpdaterNotPrepared, false}));
        EXPECT_FALSE(handOff_->automaticUpdateRunning());
        EXPECT_TRUE(workFolders().empty());
        EXPECT_TRUE(journal_.events().empty()) << "nothing was opened";
        // waitForReports counts everything in the vector, so old reports would end the next
        // round's wait at once. The hand-off is dropped before its folders are removed from under
        // it.
        reports_.clear();
        handOff_.reset();
        std::error_code ignored;
        fs::remove_all(updates(), ignored); // the link itself in the second case
        // The next round copies the bundle again, and fs::copy without an overwrite option fails
        // on files that already exist.
        fs::remove_all(application_ / "Contents/Resources/Update CVII.app", ignored);
    }
    // Shows that nothing was written through the link into the folder it points to.
    EXPECT_TRUE(fs::is_empty(sandbox().path("elsewhere")));
}

TEST_F(UpdateHandOffTest, AnUpdaterThatCannotStartIsReportedAndItsWorkRemoved)
{
    // Sealed but without execute permission: the staging succeeds and the opening fails, so the
    // report is kUpdaterNotStarted and not kUpdaterNotPrepared.
    shipUpdater(true, false);
    makeHandOff();
    handOff_->installAvailableUpdate("120");
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports_[1], (Report{kUpdaterNotStarted, false}));
    EXPECT_FALSE(handOff_->automaticUpdateRunning());
    EXPECT_TRUE(workFolders().empty());
}

class DeveloperChooserTest : public UpdateHandOffTest {
protected:
    void SetUp() override
    {
        UpdateHandOffTest::SetUp();
        // The chooser works for the developer flavor, which it reads from this file in the support
        // folder named in the setting. The base SetUp runs first, since the installed application
        // is needed as well.
        sandbox().writeFile("support/build-profile.json", R"({"flavor":"developer"})");
    }

    // A developer installer of `build` at `relative`, sealed with the test key; its executable leaves a mark.
    fs::path writeInstaller(const std::string& relative, const std::string& build = "120")
    {
        const std::string payload = relative + "/Contents/Resources/Beta Payload";
        sandbox().writeFile(
            relative + "/Contents/Info.plist",
            plist(
                {{"CFBundleExecutable", "Installer"},
                 {"CFBundleIdentifier", "corvanesuite.developer-installer"},
                 {"CFBundleVersion", build}}));
        sandbox().writeScript(
            relative + "/Contents/MacOS/Installer", "touch \"" + sandbox().path("installer-ran").string() + "\"\n");
        // The build is put between quotes, because the manifest must carry it as text to match.
        sandbox().writeFile(
            payload + "/preview-information.json",
            R"({"flavor":"developer","build":")" + build + R"(","upgrade_supported":true})");
        sandbox().writeFile(
            payload + "/Corvane II.app/Contents/Info.plist",
            plist(
                {{"CFBundleExecutable", "CorvaneII"},
                 {"CFBundleIdentifier", "corvanesuite.mac"},
                 {"CFBundleVersion", build}}));
        sandbox().writeScript(payload + "/Corvane II.app/Contents/MacOS/CorvaneII", "exit 0\n");
        // The inner application is sealed before the installer around it. The outer seal is made
        // over the contents, so signing the inner one afterwards would change files already
        // covered.
        seal(sandbox().path(payload + "/Corvane II.app"), "corvanesuite.mac");
        seal(sandbox().path(relative), "corvanesuite.developer-installer");
        return sandbox().path(relative);
    }

    // A script of one panel answer that picks `path`. The path is not escaped, so it must hold no
    // quote or backslash.
    std::string answer(const fs::path& path) { return R"([{"panel":")" + path.string() + R"("}])"; }
};

TEST_F(DeveloperChooserTest, OpensAVettedInstallerChosenThroughALink)
{
    const fs::path installer = writeInstaller("Downloads/Install Corvane II Developer.app");
    const fs::path link = sandbox().makeSymlink("home/Desktop/Installer.app", installer);
    makeHandOff(answer(link));

    handOff_->chooseUpdateInstaller("120");
    EXPECT_TRUE(handOff_->choosingUpdateInstaller());
    // The panel's answer comes through the loop, which has not run yet, so the chooser still
    // counts as open. Opening the panel reports nothing, hence the refusal of this second request
    // is the first report.
    handOff_->chooseUpdateInstaller("120");
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(
        reports_,
        (std::vector<Report>{
            {kChooserAlreadyOpen, false}, {kCheckingDeveloperUpdater, false}, {kDeveloperUpdaterOpened, false}}));
    EXPECT_FALSE(handOff_->choosingUpdateInstaller());
    // The mark is left by the installer's own script, so it proves that a child really ran. It is
    // a separate process, and may write the file after the last report has come.
    EXPECT_TRUE(test::waitFor([&] { return fs::exists(sandbox().path("installer-ran")); }));
    const std::vector<OrderedJson> events = journal_.events();
    // The panel is journaled too, so the opening is searched for and not expected at the front.
    const auto opened =
        std::find_if(events.begin(), events.end(), [](const OrderedJson& e) { return e["event"] == "workspace-open"; });
    ASSERT_NE(opened, events.end());
    EXPECT_EQ(opened->at("url"), platform::fileURL(installer)) << "the link is resolved before it is opened";
}

TEST_F(DeveloperChooserTest, RefusesWhatIsNotTheVerifiedDeveloperInstaller)
{
    const std::string refusal = "Choose the verified Developer updater for Build 120. The main CVII app and public "
                                "installer cannot be used here.";
    const fs::path otherBuild = writeInstaller("a/Installer.app", "121");
    const fs::path unsealed = writeInstaller("b/Installer.app");
    // The file is added after writeInstaller has sealed the bundle, so the seal no longer fits the
    // contents. The other installer is properly sealed but carries build 121, and the last choice
    // is the installed application itself.
    sandbox().writeFile("b/Installer.app/Contents/Resources/extra", "changed after sealing");
    for (const fs::path& chosen : {otherBuild, unsealed, application_}) {
        SCOPED_TRACE(chosen.string());
        // Each round starts with no reports and a new hand-off, which brings the answer for that
        // round's choice. All three choices end in the same sentence, naming the build asked for
        // and not the one chosen.
        reports_.clear();
        makeHandOff(answer(chosen));
        handOff_->chooseUpdateInstaller("120");
        ASSERT_TRUE(waitForReports(2));
        EXPECT_EQ(reports_, (std::vector<Report>{{kCheckingDeveloperUpdater, false}, {refusal, false}}));
        EXPECT_FALSE(handOff_->choosingUpdateInstaller());
    }
    EXPECT_FALSE(fs::exists(sandbox().path("installer-ran")));
}

TEST_F(DeveloperChooserTest, CancelAndConsumerInstallations)
{
    // A null panel answer stands for the user's cancel.
    makeHandOff(R"([{"panel":null}])");
    handOff_->chooseUpdateInstaller("120");
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports_, (std::vector<Report>{{kNoUpdaterSelected, false}}));
    EXPECT_FALSE(handOff_->choosingUpdateInstaller()) << "a new request opens the panel again";
    const std::vector<OrderedJson> events = journal_.events();
    // The panel is the sole event: after a cancel nothing is opened.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["event"], "panel");
    EXPECT_EQ(events[0]["kind"], "open");
    EXPECT_EQ(events[0]["presentation"], "sheet");
    EXPECT_EQ(events[0]["message"], "Choose the Corvane II Developer updater for Build 120.");
    EXPECT_EQ(events[0]["prompt"], "Open Updater");
    EXPECT_EQ(events[0]["result"], "cancel");

    reports_.clear();
    // None of these is a newer well-formed build: "100" is the installed one. With the request
    // made below under the consumer flavor that gives four refusals, which also shows that the
    // profile is read again for each request.
    for (const char* build : {"0", "100", "1234567890"}) {
        handOff_->chooseUpdateInstaller(build);
    }
    sandbox().writeFile("support/build-profile.json", R"({"flavor":"consumer"})");
    handOff_->chooseUpdateInstaller("120");
    EXPECT_EQ(reports_, std::vector<Report>(4, Report{kCheckBeforeChoosing, false}));
}

// The chooser reads the same installed build: with the built bundle's Info.plist, a request for the next build opens
// the panel, one for the same build is refused.
TEST_F(DeveloperChooserTest, TheBuiltApplicationsBuildAcceptsANewerInstallerOnly)
{
    fs::copy_file(
        fs::path(CVII_CORVANEII_BUNDLE) / "Contents/Info.plist",
        application_ / "Contents/Info.plist",
        fs::copy_options::overwrite_existing);
    const std::int64_t built = std::stoll(build::kBuildNumber);
    // One answer is enough, since the first request is refused before a panel is shown and the
    // second one uses it.
    makeHandOff(R"([{"panel":null}])");
    handOff_->chooseUpdateInstaller(build::kBuildNumber);
    EXPECT_EQ(reports_, (std::vector<Report>{{kCheckBeforeChoosing, false}}));

    reports_.clear();
    handOff_->chooseUpdateInstaller(std::to_string(built + 1));
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports_, (std::vector<Report>{{kNoUpdaterSelected, false}}));
}

} // namespace
} // namespace cvii::shell
