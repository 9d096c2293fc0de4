// The installer's one pass, in process, on packages sealed at test time: the package check over its layouts, the
// disposable copy, and each branch of the interactive installer with its dialogs answered by button title, the
// packaged application and the system Python played by scripts that note how they were started.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "cvii/BuildSettings.h"
#include "installer/DesktopEntry.h"
#include "installer/Installer.h"
#include "installer/InstallerDialogs.h"
#include "platform/session/UiSession.h"
#include "platform/testing/RecordingLog.h"
#include "platform/ui/UiKit.h"
#include "tests/installer/InstallerPackages.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ToolRun.h"

namespace cvii::installer {
namespace {

namespace fs = std::filesystem;
using test::Layout;

// The fake interpreter compares the probe it receives with this text character by character, so a
// change to the installer's probe has to be made here too. The probe compares number by number:
// 3.10 passes because 10 is greater than 9, and 3.8 fails.
const std::string kPythonProbe = "import sys; sys.exit(0 if sys.version_info >= (3,9) else 1)";

// One pass of the installer: its status, what it printed, the dialogs it showed with the button pressed, and the
// applications it opened.
struct Pass {
    // Stays at -1 until the installer has returned, a value no test here expects.
    int status = -1;
    std::string out;
    std::string err;
    std::vector<OrderedJson> alerts;
    // Opens that went through the interface and were noted in its journal, such as the Python
    // downloads page. Applications handed to the openApplication hook are in `opened` instead.
    std::vector<OrderedJson> workspaceOpens;
    std::vector<fs::path> opened;
    // Whether the installer asked for its interface at all. The command-line modes must finish
    // without doing so.
    bool madeInterface = false;
};

// Holds the home and temporary folders that each pass is given, and the helpers that build
// packages, run a pass and compare its dialogs. The folders outlive a pass, so a test with several
// passes has to clear away whatever would steer the next one.
class InstallerFlowTest : public cvii::test::SandboxedTest {
protected:
    InstallerFlowTest()
    {
        environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string());
        environment_.set("CORVANE_TEST_ROOT", sandbox().path("root").string());
        home_ = sandbox().makeFolder("home");
        temporary_ = sandbox().makeFolder("tmp");
    }

    // This path and runtime() are the two signs of an existing installation: the tests create
    // either one alone, even as an empty folder, to reach the upgrade branch.
    fs::path destination() const { return home_ / "Applications/Corvane II.app"; }
    fs::path runtime() const { return home_ / "Library/Application Support/Corvane II/Runtime"; }
    fs::path support() const { return runtime().parent_path(); }

    // A sealed package of `layout` with `manifest`.
    fs::path package(Layout layout, std::string_view manifest = test::kSupportsUpgrade)
    {
        // The package always goes to "dmg" in the sandbox, which is why tests that build several
        // remove that folder between rounds.
        const fs::path installer = test::writePackage(sandbox(), "dmg", layout, manifest);
        test::sealPackage(installer);
        return installer;
    }

    // Runs the installer once inside the test process and gathers what it did. An empty
    // `installer` stands for a program outside any bundle. `answers` holds button titles in the
    // order the alerts are expected; an alert that comes after the last of them takes its default
    // button, which is why a closing "OK" is usually not listed.
    Pass pass(
        const fs::path& installer,
        const std::vector<std::string>& arguments,
        const std::vector<std::string>& answers = {})
    {
        platform::RecordingLog log("corvanesuite.beta-installer", "Installer");
        // Declared out here because the interface hook returns a pointer into the session, which
        // must stay valid for the whole run, and because its journal is read afterwards. The log
        // is declared before it and so is destroyed after it.
        std::optional<platform::UiSession> session;
        Pass result;
        InstallerSetup setup;
        // Without an installer, bundle and resources keep their initial values, and the run finds
        // no package.
        if (!installer.empty()) {
            setup.bundle = installer;
            setup.resources = installer / "Contents/Resources";
        }
        setup.home = home_;
        setup.temporary = temporary_;
        setup.codesign = build::kCodesignPath;
        setup.spctl = build::kSpctlPath;
        setup.pythonCandidates = pythonCandidates();
        setup.pythonDownloadsURL = build::kPythonDownloadsURL;
        // The session is started on the first request only. Later requests return the same kit, so
        // answers already used are not scripted again and all alerts land in one journal. A run
        // that makes no request leaves `session` empty, which is what madeInterface reports.
        setup.interface = [&]() -> Result<platform::UiKit*> {
            if (!session) {
                platform::UiAnswers scripted;
                for (const std::string& answer : answers) {
                    scripted.script("alert", answer);
                }
                session.emplace(platform::UiSession::start(
                                    platform::UiJournal(std::nullopt, platform::UiJournal::Memory::Keep),
                                    std::move(scripted),
                                    "corvanesuite.beta-installer",
                                    log)
                                    .value());
            }
            return &session->kit();
        };
        // Notes the application and reports success without starting anything.
        setup.openApplication = [&](const fs::path& application) {
            result.opened.push_back(application);
            return true;
        };
        const cvii::test::ToolResult ran =
            cvii::test::runInProcess([&](Streams& streams) { return runInstaller(arguments, setup, streams); });
        result.status = ran.status;
        result.out = ran.out;
        result.err = ran.err;
        result.madeInterface = session.has_value();
        if (session) {
            for (const OrderedJson& event : session->journal().events()) {
                if (event.value("event", "") == "alert") {
                    result.alerts.push_back(event);
                } else if (event.value("event", "") == "workspace-open") {
                    result.workspaceOpens.push_back(event);
                }
            }
            // An answer left over means that an expected dialog did not appear. This is checked on
            // each pass that made an interface, so a test must list no more answers than the
            // dialogs will take.
            EXPECT_TRUE(session->kit().answers().remaining().empty()) << "every scripted answer was asked for";
            EXPECT_TRUE(session->kit().answers().problems().empty());
        }
        return result;
    }

    Pass interactive(const fs::path& installer, const std::vector<std::string>& answers = {})
    {
        return pass(installer, {}, answers);
    }

    // The dialogs shown, each with the button pressed, exactly.
    static void expectDialogs(const Pass& result, const std::vector<std::pair<Dialog, std::string>>& expected)
    {
        // ASSERT leaves only this helper, not the calling test, which goes on with its other
        // checks. It has to stop here, because the loop would otherwise read past the end of the
        // alerts when too few were shown.
        ASSERT_EQ(result.alerts.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].first.title);
            const OrderedJson& alert = result.alerts[i];
            EXPECT_EQ(alert.value("message", ""), expected[i].first.title);
            EXPECT_EQ(alert.value("informative", ""), expected[i].first.text);
            EXPECT_EQ(alert["buttons"].get<std::vector<std::string>>(), expected[i].first.buttons);
            EXPECT_EQ(alert.value("presentation", ""), "modal");
            EXPECT_EQ(alert.value("answer", ""), expected[i].second);
        }
    }

    // Sets how the packaged application ends the next time it runs. The file stays in the home
    // folder and applies to later runs until it is written again.
    void setPackagedStatus(const std::string& status) { sandbox().writeFile("home/packaged-status", status); }

    // The note outlives the pass that caused it. A test with several passes has to remove the file
    // between them, or an earlier run will pass for a later one.
    bool packagedRan() const { return fs::exists(home_ / "packaged-arguments"); }

    // The order counts, since tests compare this list line by line with the environment that the
    // started script noted.
    std::vector<std::string> threeVariables() const
    {
        return {"HOME=" + home_.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=en_US.UTF-8"};
    }

    // A fake interpreter at `builtIn` below the test root: the version probe exits with `probeStatus`; any other run
    // notes its arguments and environment in the home folder, then runs `body`.
    void writePython(const std::string& builtIn, int probeStatus, const std::string& body = "exit 0\n")
    {
        // A run that starts with "-I -c" is the version probe: any other probe text ends with 99,
        // the expected one with `probeStatus`. The setup run has a script's path after -I and so
        // falls through. It notes $0 first, which tells the tests which interpreter ran. The
        // environment is read from /proc, where entries are separated by NUL bytes, because that
        // is what the process was started with, without variables the shell adds itself.
        sandbox().writeScript(
            "root" + builtIn,
            "if [ \"$1 $2\" = \"-I -c\" ]; then\n"
            "  [ \"$3\" = \"" +
                kPythonProbe +
                "\" ] || exit 99\n"
                "  exit " +
                std::to_string(probeStatus) +
                "\nfi\n"
                "printf '%s\\n' \"$0\" \"$@\" > \"$HOME/python-arguments\"\n"
                "tr '\\0' '\\n' < /proc/$$/environ > \"$HOME/python-environment\"\n" +
                body);
    }

    cvii::test::ScopedEnvironment environment_;
    fs::path home_;
    fs::path temporary_;
};

// Package check

TEST_F(InstallerFlowTest, ThePackageCheckRequiresEveryItemOfItsLayout)
{
    for (const Layout layout : {Layout::Archive, Layout::Folder, Layout::Both, Layout::Legacy}) {
        const std::vector<std::string> items = test::requiredItems(layout);
        SCOPED_TRACE(items.back());
        const fs::path installer = test::writePackage(sandbox(), "check", layout, test::kNoUpgrade);
        test::sealPackage(installer);
        // The mode is recognised behind another argument too; it does not have to come first.
        const Pass complete = pass(installer, {"--interactive", "--check-package"});
        EXPECT_EQ(complete.status, 0);
        EXPECT_EQ(complete.out, "Beta installer payload verified. No installation or service started.\n");
        EXPECT_EQ(complete.err, "");
        EXPECT_FALSE(complete.madeInterface);

        // Each item in turn: its absence alone fails the check, which names it and nothing else.
        std::vector<std::string> removable;
        for (const std::string& item : items) {
            if (item.find("First Launch.zip") == std::string::npos) {
                removable.push_back(item); // without the archive the package is another layout
            }
        }
        for (const std::string& item : removable) {
            const fs::path path = test::payloadOf(installer) / item;
            const fs::path aside = sandbox().path("aside");
            // Moving the item away and back, instead of deleting it, keeps the package sealed for
            // the next round. A missing item also breaks the seal, yet the result is status 2 with
            // the item's name, not the status 1 of a package that fails verification: missing
            // items are reported first.
            fs::rename(path, aside);
            const Pass missing = pass(installer, {"--check-package"});
            EXPECT_EQ(missing.status, 2) << item;
            EXPECT_EQ(missing.out, "");
            EXPECT_EQ(missing.err, "Missing from the Beta Payload: " + item + "\n");
            fs::rename(aside, path);
        }

        // Several missing at once: each is named on its own line, in the order of the layout's list.
        const std::vector<std::string> several = {removable.front(), removable.back()};
        const fs::path asideFolder = sandbox().makeFolder("aside-several");
        for (std::size_t index = 0; index < several.size(); ++index) {
            fs::rename(test::payloadOf(installer) / several[index], asideFolder / std::to_string(index));
        }
        const Pass both = pass(installer, {"--check-package"});
        EXPECT_EQ(both.status, 2);
        EXPECT_EQ(both.out, "");
        EXPECT_EQ(
            both.err,
            "Missing from the Beta Payload: " + several[0] + "\nMissing from the Beta Payload: " + several[1] + "\n");
        fs::remove_all(asideFolder);
        // The next layout is written to the same folder and must not find items of this one, which
        // could make it count as another layout.
        fs::remove_all(sandbox().path("check"));
    }
}

TEST_F(InstallerFlowTest, ThePackageCheckFollowsLinksAndNeedsAResourcesFolder)
{
    const fs::path installer = test::writePackage(sandbox(), "check", Layout::Legacy, test::kNoUpgrade);
    // A link the seal covers (one leading out of the bundle could not be sealed).
    const fs::path script = test::payloadOf(installer) / "install_fresh.py";
    fs::rename(script, test::payloadOf(installer) / "setup.py");
    fs::create_symlink("setup.py", script);
    test::sealPackage(installer);
    EXPECT_EQ(pass(installer, {"--check-package"}).status, 0);

    // The link itself is still in place, so a check that did not follow it would find the item
    // present.
    fs::remove(test::payloadOf(installer) / "setup.py");
    EXPECT_EQ(pass(installer, {"--check-package"}).status, 2) << "a dangling link is a missing item";

    // Without a bundle there is no payload to look into; the status is the one for missing items.
    const Pass outsideABundle = pass({}, {"--check-package"});
    EXPECT_EQ(outsideABundle.status, 2);
    EXPECT_EQ(outsideABundle.out, "");
}

TEST_F(InstallerFlowTest, APayloadChangedAndResealedWithoutTheTrustedKeyInstallsNothing)
{
    // Whoever changes a payload after packaging can seal it again, ad hoc or with a key of their own; neither is the
    // key this build trusts.
    for (const std::string& key : {std::string("-"), std::string(CVII_SIGNING_FIXTURES) + "/other-key.pem"}) {
        for (const Layout layout : {Layout::Archive, Layout::Legacy}) {
            SCOPED_TRACE(key + (layout == Layout::Legacy ? " legacy" : " current"));
            const fs::path installer = package(layout);
            const fs::path application = test::packagedApplication(installer);
            // The sandbox's writers take paths relative to its root, so the absolute path is
            // converted first. The new script leaves the note that packagedRan() looks for, so a
            // start of the changed application would be seen.
            sandbox().writeScript(
                fs::relative(application / "Contents/MacOS/CorvaneII", sandbox().root()).string(),
                "touch \"$HOME/packaged-arguments\"\n");
            sandbox().writeFile(
                fs::relative(test::payloadOf(installer) / "install_fresh.py", sandbox().root()).string(), "changed");
            // The inner application is sealed before the installer around it, because the outer
            // seal covers the inner one. The other way round, the outer seal would be out of date
            // at once and the test would fail for the wrong reason.
            for (const auto& [bundle, identifier] :
                 {std::pair{application, "corvanesuite.mac"}, std::pair{installer, "corvanesuite.beta-installer"}}) {
                const cvii::test::ToolResult resealed = cvii::test::runBinary(
                    CVII_CODESIGN_TOOL, {"--sign", key, "--identifier", identifier, bundle.string()});
                ASSERT_EQ(resealed.status, 0) << resealed.err;
            }

            // Status 1 and not 2: all items are there and the seals fit their contents, and only
            // the key they were made with is not accepted.
            const Pass checked = pass(installer, {"--check-package"});
            EXPECT_EQ(checked.status, 1);
            EXPECT_EQ(checked.out, "");
            EXPECT_EQ(checked.err, kPackageNotVerified);

            const fs::path disposable = sandbox().makeFolder("tmp/disposable");
            const Pass selfTest = pass(installer, {"--self-test-install", disposable.string()});
            EXPECT_EQ(selfTest.status, 1);
            EXPECT_EQ(selfTest.err, kDisposableFailed);
            EXPECT_TRUE(fs::is_empty(disposable));

            // A usable Python is provided so that the legacy layout gets past its search for one
            // and reaches the verification.
            writePython("/usr/local/bin/python3", 0);
            const Pass fresh = interactive(installer, {"Install Beta"});
            EXPECT_EQ(fresh.status, 1);
            expectDialogs(
                fresh,
                {{layout == Layout::Legacy ? legacyInstallDialog() : installDialog(), "Install Beta"},
                 {packageNotVerifiedDialog(), "OK"}});
            EXPECT_FALSE(fs::exists(home_ / "Applications"));
            EXPECT_FALSE(fs::exists(home_ / "python-arguments"));

            // The runtime folder alone makes the installer treat this as an upgrade. The legacy
            // layout is left out of this part. The folder is removed again so that the next round
            // starts as a fresh installation.
            if (layout != Layout::Legacy) {
                fs::create_directories(runtime());
                const Pass upgrade = interactive(installer, {"Update Corvane II"});
                EXPECT_EQ(upgrade.status, 1);
                expectDialogs(upgrade, {{updateDialog(), "Update Corvane II"}, {updateNotVerifiedDialog(), "OK"}});
                fs::remove_all(runtime());
            }
            EXPECT_FALSE(packagedRan()) << "the changed application never ran";
            EXPECT_FALSE(fs::exists(desktopEntryPath(home_)));
            fs::remove_all(sandbox().path("dmg"));
            fs::remove_all(disposable);
        }
    }
}

// Disposable copy

TEST_F(InstallerFlowTest, TheDisposableCopyTakesOnlyAnExistingFolderInsideTheTemporaryFolder)
{
    const fs::path installer = package(Layout::Archive);
    sandbox().makeFolder("tmp/home-a");
    // The two links cross the border in opposite directions: one lies outside the temporary folder
    // and leads in, the other lies inside and leads out. What decides is where a folder really is,
    // so the first is accepted and the second refused. The temporary folder itself does not count
    // as being inside.
    sandbox().makeSymlink("linked-home", temporary_ / "home-a");
    sandbox().makeFolder("outside");
    sandbox().makeSymlink("tmp/out-link", sandbox().path("outside"));
    const struct {
        const char* what;
        std::string folder;
        int status;
    } cases[] = {
        {"a folder outside", sandbox().path("outside").string(), 3},
        {"a missing folder", (temporary_ / "missing").string(), 3},
        {"the temporary folder itself", temporary_.string(), 3},
        {"a link inside pointing outside", (temporary_ / "out-link").string(), 3},
        {"a link outside pointing inside", sandbox().path("linked-home").string(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Pass result = pass(installer, {"--self-test-install", c.folder});
        EXPECT_EQ(result.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(result.out, "Verified app copied into the disposable test home. No setup or services started.\n");
        } else {
            EXPECT_EQ(result.out, "");
        }
        // A refused folder is reported by status 3 alone, so standard error stays empty in the
        // refused cases as well as in the accepted one.
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(result.madeInterface);
    }
    // The accepted case was named through a link, and the copy has to arrive in the folder behind
    // it.
    EXPECT_TRUE(fs::exists(temporary_ / "home-a/Applications/Corvane II.app/Contents/MacOS/CorvaneII"));
    EXPECT_FALSE(fs::exists(sandbox().path("outside/Applications")));
    EXPECT_TRUE(test::stagingFoldersIn(temporary_ / "home-a/Applications").empty());
}

TEST_F(InstallerFlowTest, TheDisposableCopyRefusesAndPreservesWhatIsThere)
{
    const fs::path installer = package(Layout::Archive);
    const std::string failure = "Disposable install check refused or failed; existing files preserved.\n";
    // Each case prepares an obstacle in a fresh disposable home; the copy that follows must fail
    // and leave the obstacle as it was.
    const struct {
        const char* what;
        std::function<void(const fs::path&)> prepare;
    } cases[] = {
        {"a second copy",
         [&](const fs::path& home) {
             ASSERT_EQ(pass(installer, {"--self-test-install", home.string()}).status, 0);
         }},
        {"a dangling link at the destination",
         [](const fs::path& home) {
             fs::create_directories(home / "Applications");
             fs::create_symlink(home / "gone", home / "Applications/Corvane II.app");
         }},
        {"a linked Applications folder",
         [this](const fs::path& home) {
             fs::create_symlink(sandbox().makeFolder("elsewhere"), home / "Applications");
         }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = sandbox().makeFolder("tmp/case" + std::to_string(index++));
        c.prepare(home);
        // symlink_status looks at the entry itself, so a dangling link is seen as a link and not
        // as missing. The three cases give a folder, a link and nothing, and each must be the same
        // after the refused copy.
        const auto before = fs::symlink_status(home / "Applications/Corvane II.app").type();
        const Pass result = pass(installer, {"--self-test-install", home.string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, failure);
        EXPECT_EQ(fs::symlink_status(home / "Applications/Corvane II.app").type(), before);
        EXPECT_TRUE(test::stagingFoldersIn(home / "Applications").empty());
    }
    // The linked Applications folder leads here; a copy that followed the link would have left
    // something behind.
    EXPECT_TRUE(fs::is_empty(sandbox().path("elsewhere")));

    // A package that no longer verifies copies nothing.
    sandbox().writeFile("dmg/Install Corvane II Beta.app/Contents/Resources/Beta Payload/Corvane II.app/extra", "x");
    const fs::path home = sandbox().makeFolder("tmp/tampered");
    const Pass tampered = pass(installer, {"--self-test-install", home.string()});
    EXPECT_EQ(tampered.status, 1);
    EXPECT_EQ(tampered.err, failure);
    // Even the Applications folder is not created, so the verification comes before the first
    // change to the home folder.
    EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(InstallerFlowTest, ASelfTestArgumentWithNothingAfterItRunsTheInteractiveInstaller)
{
    // The flag needs a folder after it to count as a mode. As the last argument it is ignored, and
    // the run goes on as if it had been given no arguments.
    const fs::path installer = package(Layout::Archive);
    const Pass result = pass(installer, {"--self-test-install"}, {"Cancel"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    expectDialogs(result, {{installDialog(), "Cancel"}});
}

// Installed branch

TEST_F(InstallerFlowTest, AnInstallationThePackageMayNotUpgradeIsLeftAlone)
{
    // Only the JSON value true permits an upgrade. The string "true", the number 1, a missing key,
    // a document that is not an object and text that does not parse (here the closing brace is
    // missing) all count as not permitted.
    const struct {
        const char* what;
        std::string manifest;
    } cases[] = {
        {"upgrade_supported false", std::string(test::kNoUpgrade)},
        {"no upgrade_supported", R"({"flavor":"consumer","build":"120"})"},
        {"upgrade_supported as a string", R"({"upgrade_supported":"true"})"},
        {"upgrade_supported as a number", R"({"upgrade_supported":1})"},
        {"not JSON", "{\"upgrade_supported\":true"},
        {"an array", "[true]"},
    };
    // Only the runtime folder is left: the application was deleted from Applications.
    fs::create_directories(runtime());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path installer = package(Layout::Archive, c.manifest);
        const Pass result = interactive(installer);
        EXPECT_EQ(result.status, 0);
        expectDialogs(result, {{alreadyInstalledDialog(), "OK"}});
        EXPECT_FALSE(packagedRan());
        EXPECT_FALSE(fs::exists(destination()));
        fs::remove_all(sandbox().path("dmg"));
    }

    // A missing manifest counts the same.
    const fs::path installer = package(Layout::Archive);
    // Removing the manifest also breaks the seal, yet the same dialog appears and not the one for
    // a failed verification: an installation that may not be upgraded is left alone before the
    // package is verified.
    fs::remove(test::payloadOf(installer) / "preview-information.json");
    expectDialogs(interactive(installer), {{alreadyInstalledDialog(), "OK"}});
}

TEST_F(InstallerFlowTest, AnUpgradeRunsThePackagedApplicationWithOneArgumentTheThreeVariablesAndTheDisplays)
{
    // The display's variables this process has reach the application, so that its progress window shows.
    environment_.set("DISPLAY", ":7");
    environment_.set("WAYLAND_DISPLAY", std::nullopt);
    environment_.set("XAUTHORITY", "");
    environment_.set("XDG_RUNTIME_DIR", "/run/user/7");
    environment_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const fs::path installer = package(Layout::Archive);
    // An empty folder at the destination is enough to count as an installation.
    fs::create_directories(destination());

    // Declining is a normal end with status 0, not a failure.
    const Pass cancelled = interactive(installer, {"Cancel"});
    EXPECT_EQ(cancelled.status, 0);
    expectDialogs(cancelled, {{updateDialog(), "Cancel"}});
    EXPECT_FALSE(packagedRan());

    const Pass updated = interactive(installer, {"Update Corvane II", "Open Corvane II"});
    EXPECT_EQ(updated.status, 0);
    expectDialogs(updated, {{updateDialog(), "Update Corvane II"}, {updatedDialog(), "Open Corvane II"}});
    EXPECT_EQ(test::linesOf(home_ / "packaged-arguments"), std::vector<std::string>{"--upgrade-existing"});
    std::vector<std::string> expected = threeVariables();
    // The display variables follow the three fixed ones. As the whole list is compared, any other
    // variable passed on from the test process would fail here.
    expected.insert(expected.end(), {"DISPLAY=:7", "XDG_RUNTIME_DIR=/run/user/7"});
    EXPECT_EQ(test::linesOf(home_ / "packaged-environment"), expected);
    EXPECT_EQ(updated.opened, std::vector<fs::path>{destination()});
}

TEST_F(InstallerFlowTest, ALeftoverUpgradeRecordOffersRecovery)
{
    const fs::path installer = package(Layout::Archive);
    fs::create_directories(runtime());
    // Either record alone is enough, so each is tried by itself and removed at the end of its
    // round.
    for (const char* record : {".upgrade-transaction.json", ".upgrade-active.json"}) {
        SCOPED_TRACE(record);
        sandbox().writeFile("home/Library/Application Support/Corvane II/" + std::string(record), "{}");
        const Pass result = interactive(installer, {"Recover Update", "Done"});
        EXPECT_EQ(result.status, 0);
        expectDialogs(result, {{recoverDialog(), "Recover Update"}, {recoveredDialog(), "Done"}});
        EXPECT_EQ(test::linesOf(home_ / "packaged-arguments"), std::vector<std::string>{"--recover-upgrade"});
        EXPECT_TRUE(result.opened.empty());
        fs::remove(support() / record);
    }

    // The records are looked for through links: a dangling one is no record.
    fs::create_symlink(support() / "gone.json", support() / ".upgrade-active.json");
    // With the link leading nowhere, the installer falls back to the ordinary offer to update.
    const Pass dangling = interactive(installer, {"Cancel"});
    expectDialogs(dangling, {{updateDialog(), "Cancel"}});
}

TEST_F(InstallerFlowTest, TheUpgradeModesStatusChoosesTheDialog)
{
    const fs::path installer = package(Layout::Archive);
    fs::create_directories(destination());
    // `status` is what the packaged application ends with, `exit` what the installer itself then
    // returns. Of the codes only 22 and 23 have a dialog of their own; other failures share the
    // unfinished one, and each of them becomes 1.
    const struct {
        std::string status;
        Dialog dialog;
        int exit;
    } cases[] = {
        {"0", updatedDialog(), 0},
        {"22", discWorkRunningDialog(), 1},
        {"23", quitToUpdateDialog(), 1},
        {"24", updateUnfinishedDialog(), 1}, // not enough space is no message of its own here
        {"5", updateUnfinishedDialog(), 1},
        {"kill", updateUnfinishedDialog(), 1}, // 137, never read as 9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        setPackagedStatus(c.status);
        // After a successful update the default button would open the application. Choosing "Done"
        // keeps `opened` empty, so the check below holds for each row.
        const std::string answer = c.dialog.buttons.front() == "Open Corvane II" ? "Done" : "OK";
        const Pass result = interactive(installer, {"Update Corvane II", answer});
        EXPECT_EQ(result.status, c.exit);
        expectDialogs(result, {{updateDialog(), "Update Corvane II"}, {c.dialog, answer}});
        EXPECT_TRUE(packagedRan());
        EXPECT_TRUE(result.opened.empty());
        // Clears the note so that packagedRan() speaks for the next row alone.
        fs::remove(home_ / "packaged-arguments");
    }
}

TEST_F(InstallerFlowTest, APackagedApplicationThatCannotStartShowsTheUnfinishedDialog)
{
    // Does not use package(), because the program has to lose its execute permission before the
    // sealing. The package then still verifies, and the failure comes from the start itself.
    const fs::path installer = test::writePackage(sandbox(), "dmg", Layout::Archive, test::kSupportsUpgrade);
    fs::permissions(test::packagedApplication(installer) / "Contents/MacOS/CorvaneII", fs::perms(0644));
    test::sealPackage(installer);
    fs::create_directories(destination());
    const Pass result = interactive(installer, {"Update Corvane II"});
    EXPECT_EQ(result.status, 1);
    expectDialogs(result, {{updateDialog(), "Update Corvane II"}, {updateUnfinishedDialog(), "OK"}});
}

TEST_F(InstallerFlowTest, AnUpgradeFromAPackageThatNoLongerVerifiesRunsNothing)
{
    const fs::path installer = package(Layout::Archive);
    // The replacement is executable and would leave the note if it ran, so the missing note shows
    // that verification stopped it and not a failure to start.
    sandbox().writeFile(
        "dmg/Install Corvane II Beta.app/Contents/Resources/Beta Payload/Corvane II.app/Contents/MacOS/CorvaneII",
        "#!/bin/sh\ntouch \"$HOME/packaged-arguments\"\n",
        0755);
    fs::create_directories(runtime());
    const Pass result = interactive(installer, {"Update Corvane II"});
    EXPECT_EQ(result.status, 1);
    expectDialogs(result, {{updateDialog(), "Update Corvane II"}, {updateNotVerifiedDialog(), "OK"}});
    EXPECT_FALSE(packagedRan());
}

// Fresh branch, current package

TEST_F(InstallerFlowTest, AFreshInstallationCopiesTheVerifiedApplicationIntoApplications)
{
    // The same steps for both forms of the current package; the dialogs and the result must not
    // depend on which one it is.
    for (const Layout layout : {Layout::Archive, Layout::Folder}) {
        const fs::path installer = package(layout);
        const Pass cancelled = interactive(installer, {"Cancel"});
        EXPECT_EQ(cancelled.status, 0);
        expectDialogs(cancelled, {{installDialog(), "Cancel"}});
        EXPECT_FALSE(fs::exists(home_ / "Applications"));
        EXPECT_FALSE(fs::exists(desktopEntryPath(home_)));

        const Pass installed = interactive(installer, {"Install Beta", "Open Corvane II"});
        EXPECT_EQ(installed.status, 0);
        expectDialogs(installed, {{installDialog(), "Install Beta"}, {installedDialog(), "Open Corvane II"}});
        EXPECT_EQ(installed.opened, std::vector<fs::path>{destination()});
        // The copy is verified on its own, nested code included, which shows that copying kept
        // everything the seal covers.
        EXPECT_EQ(
            cvii::test::runBinary(build::kCodesignPath, {"--verify", "--deep", "--strict", destination().string()})
                .status,
            0);
        EXPECT_TRUE(test::stagingFoldersIn(home_ / "Applications").empty());
        EXPECT_FALSE(packagedRan()) << "setup waits for the application's first start";
        EXPECT_FALSE(fs::exists(runtime()));
        // The desktop's menu finds the installed application.
        EXPECT_EQ(cvii::test::Sandbox::readFile(desktopEntryPath(home_)), desktopEntryText(destination()).value());
        // Removes the application, its menu entry and the package, so that the next layout is a
        // fresh installation again.
        fs::remove_all(home_ / "Applications");
        fs::remove_all(home_ / ".local");
        fs::remove_all(sandbox().path("dmg"));
    }
}

TEST_F(InstallerFlowTest, AFreshInstallationThatCannotFinishPreservesWhatIsThere)
{
    const fs::path installer = package(Layout::Archive);

    // A dangling link at the destination is no installation, and the copy refuses it.
    fs::create_directories(home_ / "Applications");
    // The link leads nowhere, so looking through it finds no installation and the installer offers
    // a fresh one. The copy looks at the link itself and refuses to replace it.
    fs::create_symlink(home_ / "gone.app", destination());
    const Pass dangling = interactive(installer, {"Install Beta"});
    EXPECT_EQ(dangling.status, 1);
    expectDialogs(dangling, {{installDialog(), "Install Beta"}, {installUnfinishedDialog(), "OK"}});
    EXPECT_EQ(fs::read_symlink(destination()), home_ / "gone.app");
    fs::remove(destination());

    // A package that no longer verifies.
    sandbox().writeFile(
        "dmg/Install Corvane II Beta.app/Contents/Resources/Beta Payload/Corvane II.app/Contents/Resources/x", "x");
    const Pass tampered = interactive(installer, {"Install Beta"});
    EXPECT_EQ(tampered.status, 1);
    expectDialogs(tampered, {{installDialog(), "Install Beta"}, {packageNotVerifiedDialog(), "OK"}});
    // The folder was created by this test and holds nothing once the link is removed. It has to
    // exist, because is_empty throws for a missing path.
    EXPECT_TRUE(fs::is_empty(home_ / "Applications"));
    EXPECT_FALSE(fs::exists(desktopEntryPath(home_))) << "no entry for an installation that did not finish";
}

TEST_F(InstallerFlowTest, WithoutAResourcesFolderTheInstallerShowsThePackageCouldNotBeVerified)
{
    // The error is the first and only dialog: no offer to install comes before it.
    const Pass result = interactive({});
    EXPECT_EQ(result.status, 1);
    expectDialogs(result, {{packageNotVerifiedDialog(), "OK"}});
    EXPECT_EQ(result.out, "");
}

TEST_F(InstallerFlowTest, WithoutAHomeFolderNothingIsInstalledAnywhere)
{
    const fs::path installer = package(Layout::Archive);
    // pass() hands this empty path on as the home folder. Joined to it, "Applications" would be a
    // relative path and end up in the current folder, so the test moves into an empty one and
    // checks that it stays empty.
    home_.clear();
    const fs::path working = fs::current_path();
    fs::current_path(sandbox().makeFolder("working"));
    const Pass result = interactive(installer);
    // Goes back before the checks, so that later tests run in the original folder whatever the
    // checks find.
    fs::current_path(working);
    EXPECT_EQ(result.status, 1);
    expectDialogs(result, {{installUnfinishedDialog(), "OK"}});
    EXPECT_TRUE(fs::is_empty(sandbox().path("working")));
}

// Fresh branch, legacy package

TEST_F(InstallerFlowTest, ALegacyPackageNeedsAUsablePython)
{
    const fs::path installer = package(Layout::Legacy);
    // Runs one pass and expects the Python dialog, cancelled, with no interpreter having been used
    // for more than the probe, which leaves no note.
    const auto expectPythonNeeded = [&](const char* what) {
        SCOPED_TRACE(what);
        const Pass result = interactive(installer, {"Cancel"});
        EXPECT_EQ(result.status, 0);
        expectDialogs(result, {{pythonNeededDialog(), "Cancel"}});
        EXPECT_FALSE(fs::exists(home_ / "python-arguments"));
    };
    expectPythonNeeded("none at all");
    writePython("/usr/local/bin/python3", 1);
    writePython("/usr/bin/python3", 1);
    expectPythonNeeded("both older than 3.9");
    // Replaces the second candidate, while the first, from the step before, stays too old. This
    // one would pass the probe if it could run, so only its missing execute permission rules it
    // out.
    sandbox().writeFile("root/usr/bin/python3", "#!/bin/sh\nexit 0\n", 0644);
    expectPythonNeeded("a usable one that is not executable");

    const Pass download = interactive(installer, {"Open Python Downloads"});
    EXPECT_EQ(download.status, 0);
    // The page is opened through the interface, so it appears in the journal and not in `opened`.
    ASSERT_EQ(download.workspaceOpens.size(), 1U);
    EXPECT_EQ(download.workspaceOpens[0].value("url", ""), build::kPythonDownloadsURL);
}

TEST_F(InstallerFlowTest, ALegacyInstallationRunsTheSetupScriptUnderTheFirstUsablePython)
{
    const fs::path installer = package(Layout::Legacy);
    writePython("/usr/local/bin/python3", 1); // too old
    // The second candidate is used because the first fails the probe. Its body also prints a line
    // and ends with 0, so output alone is not taken for a failure.
    writePython("/usr/bin/python3", 0, "echo installed\nexit 0\n");

    const Pass cancelled = interactive(installer, {"Cancel"});
    EXPECT_EQ(cancelled.status, 0);
    expectDialogs(cancelled, {{legacyInstallDialog(), "Cancel"}});
    EXPECT_FALSE(fs::exists(home_ / "python-arguments"));

    const Pass installed = interactive(installer, {"Install Beta", "Open Corvane II"});
    EXPECT_EQ(installed.status, 0);
    expectDialogs(installed, {{legacyInstallDialog(), "Install Beta"}, {legacyInstalledDialog(), "Open Corvane II"}});
    const fs::path payload = test::payloadOf(installer);
    // The first line is the interpreter's own path below the test root, which shows which
    // candidate ran. The package argument is the payload folder, not the installer bundle around
    // it.
    EXPECT_EQ(
        test::linesOf(home_ / "python-arguments"),
        (std::vector<std::string>{
            sandbox().path("root/usr/bin/python3").string(),
            "-I",
            (payload / "install_fresh.py").string(),
            "--package",
            payload.string(),
            "--home",
            home_.string()}));
    // The setup script gets the three fixed variables and nothing more, without the display
    // variables that an upgrade passes on.
    EXPECT_EQ(test::linesOf(home_ / "python-environment"), threeVariables());
    EXPECT_EQ(installed.opened, std::vector<fs::path>{destination()});
}

TEST_F(InstallerFlowTest, ALegacyInstallerThatNoLongerVerifiesRunsNoScript)
{
    const fs::path installer = package(Layout::Legacy);
    // With a working interpreter in place, the changed script could have run, so the missing note
    // is due to the failed verification.
    writePython("/usr/local/bin/python3", 0);
    sandbox().writeFile("dmg/Install Corvane II Beta.app/Contents/Resources/Beta Payload/install_fresh.py", "changed");
    const Pass result = interactive(installer, {"Install Beta"});
    EXPECT_EQ(result.status, 1);
    expectDialogs(result, {{legacyInstallDialog(), "Install Beta"}, {packageNotVerifiedDialog(), "OK"}});
    EXPECT_FALSE(fs::exists(home_ / "python-arguments"));
}

TEST_F(InstallerFlowTest, AFailedSetupScriptShowsTheFirst8192BytesOfItsOutput)
{
    const fs::path installer = package(Layout::Legacy);
    // 10,000 bytes on standard output and a last line on standard error, then a failure.
    writePython("/usr/local/bin/python3", 0, "head -c 10000 /dev/zero | tr '\\0' 'o'\necho 'no space' >&2\nexit 3\n");
    // Of the 10,000 bytes the dialog keeps the first 8,192. The other 1,808 and the line from
    // standard error are cut off, so the text shown is the letter o alone, with no line break at
    // its end.
    const Pass result = interactive(installer, {"Install Beta"});
    EXPECT_EQ(result.status, 1);
    expectDialogs(result, {{legacyInstallDialog(), "Install Beta"}, {setupFailedDialog(std::string(8192, 'o')), "OK"}});
}

} // namespace
} // namespace cvii::installer
