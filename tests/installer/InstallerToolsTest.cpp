// The verified copy and the signature check on real bundles sealed by the built signature tool: what the copy
// refuses before writing anything, what it keeps of the source, how it ends when a check or the move fails, and the
// signature tool's environment.
#include "installer/InstallerTools.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "common/Files.h"
#include "common/UniqueFd.h"
#include "cvii/BuildSettings.h"
#include "tests/installer/InstallerPackages.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ToolRun.h"

namespace cvii::installer {
namespace {

namespace fs = std::filesystem;

// Runs the verified copy and the signature check on a real sealed bundle, then looks at the
// returned Status and at what is left on disk. The check is handed to the copy as a callback,
// called first for the source and then for the staged copy; tests wrap it to record the paths it
// was asked about or to change the disk between the copy and the move. The bundle is sealed as the
// last step of its making, because a later change to its content makes it fail verification.
// Source and home are separate folders of one sandbox, so whatever shows up under the home came
// from the copy or the test.
unsigned modeOf(const fs::path& path)
{
    // lstat reads the entry itself, so a link would be reported with its own mode and not its
    // target's. The struct starts zeroed: a failed call records a test failure and the function
    // returns 0.
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission, set-ID and sticky bits, so two
    // entries are compared on their mode alone.
    return info.st_mode & 07777U;
}

// The home holds no Applications folder at the start, so a test that needs one in advance makes it
// itself. The source lies in "package", outside the home.
class InstallerToolsTest : public cvii::test::SandboxedTest {
protected:
    InstallerToolsTest()
    {
        home_ = sandbox().makeFolder("home");
        source_ = writeSource("package/Corvane II.app");
    }

    // A sealed application with an executable, a read-only folder, a file with unusual mode bits and two links
    // (one to a file, one dangling inside the bundle).
    fs::path writeSource(const std::string& relative)
    {
        const fs::path root = sandbox().path(relative);
        // The plist names CorvaneII as the executable, the same name the script below gets in
        // Contents/MacOS.
        sandbox().writeFile(
            relative + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
            "<string>CorvaneII</string></dict></plist>\n");
        sandbox().writeScript(relative + "/Contents/MacOS/CorvaneII", "exit 0\n");
        // The file goes in while its folder is still writable. The folder loses its write bits
        // further down, after which a user other than root could add nothing to it.
        sandbox().writeFile(relative + "/Contents/Resources/Locked/notes.txt", "kept", 0444);
        // 0640 is not what a plain file creation gives under the usual umask of 022 (that is
        // 0644), so a copy that ignores the source's mode shows up in the comparison.
        sandbox().writeFile(relative + "/Contents/Resources/private.json", "{}", 0640);
        sandbox().makeSymlink(relative + "/Contents/Resources/Current", "Locked/notes.txt");
        // The target does not exist, so a copy that followed links instead of recreating them
        // could not carry this one over.
        sandbox().makeSymlink(relative + "/Contents/Resources/Later", "Locked/not-yet-there");
        // No file inside implies this folder, so the copy has to create it for its own sake.
        sandbox().makeFolder(relative + "/Contents/Resources/Empty");
        ::chmod((root / "Contents/Resources/Locked").c_str(), 0555);
        // Sealing comes after the content and the modes are in place. A file added later breaks
        // the seal, which the test with the "added" file relies on.
        test::seal(root, "corvanesuite.mac");
        return root;
    }

    // Returns a new checker on each call, so a test can replace one tool path in its own copy and
    // leave the other checks as they are.
    SignatureChecker checker() const
    {
        return SignatureChecker{build::kCodesignPath, build::kSpctlPath, childEnvironment(home_)};
    }

    // The checker is built once, when the verifier is made, and captured by value; the returned
    // callback holds no reference to the fixture.
    BundleVerifier verifier() const
    {
        return [checker = checker()](const fs::path& bundle) {
            return verifyApplication(bundle, checker);
        };
    }

    // The verifier, recording what it was asked about.
    BundleVerifier recordingVerifier(std::vector<fs::path>& asked) const
    {
        // The list is captured by reference and has to outlive the callback. The path is recorded
        // before the check runs, so a bundle that fails is listed too.
        return [&asked, verify = verifier()](const fs::path& bundle) {
            asked.push_back(bundle);
            return verify(bundle);
        };
    }

    fs::path home_;
    fs::path source_;
};

// The missing Applications folder has to be made by the copy. The recorded paths show the order:
// the source is verified first, then the staged copy, which already has the final bundle name
// inside its staging folder.
TEST_F(InstallerToolsTest, CopiesIntoAMissingParentKeepingModesAndLinksAndLeavesNoStagingFolder)
{
    const fs::path destination = home_ / "Applications/Corvane II.app";
    std::vector<fs::path> asked;
    const Status copied = copyVerifiedApplication(source_, destination, recordingVerifier(asked));
    ASSERT_TRUE(copied) << copied.error().message;

    // Asserted, not just expected, because the lines below index both entries.
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[0], source_);
    EXPECT_EQ(asked[1].filename(), "Corvane II.app");
    EXPECT_TRUE(asked[1].parent_path().filename().string().starts_with(".CVII-install-"));
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters; with the 14 of
    // the prefix the folder name is 50 characters long.
    EXPECT_EQ(asked[1].parent_path().filename().string().size(), std::string(".CVII-install-").size() + 36);

    // Checking the bundle in its final place shows that the seal outlived both the copy and the
    // move.
    EXPECT_TRUE(verifyApplication(destination, checker()));
    // The empty item stands for the bundle folder itself. The two links are left out, as the mode
    // of a link means nothing on Linux; they are compared by their text below.
    for (const char* item :
         {"",
          "Contents/MacOS/CorvaneII",
          "Contents/Resources/Locked",
          "Contents/Resources/Locked/notes.txt",
          "Contents/Resources/private.json",
          "Contents/Resources/Empty"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(modeOf(destination / item), modeOf(source_ / item));
    }
    // read_symlink gives the stored text, so a link rewritten to an absolute path, or replaced by
    // its target's content, fails here.
    EXPECT_EQ(fs::read_symlink(destination / "Contents/Resources/Current"), "Locked/notes.txt");
    EXPECT_EQ(fs::read_symlink(destination / "Contents/Resources/Later"), "Locked/not-yet-there");
    EXPECT_EQ(cvii::test::Sandbox::readFile(destination / "Contents/Resources/Locked/notes.txt"), "kept");
    EXPECT_TRUE(test::stagingFoldersIn(home_ / "Applications").empty());
    EXPECT_TRUE(verifyApplication(source_, checker())) << "the source is never changed";
}

// The cases put different things under the destination's name and expect the same refusal. The
// empty list of recorded paths places this test of the destination before even the source's
// verification.
TEST_F(InstallerToolsTest, RefusesWhatIsAtTheDestinationBeforeWritingAnything)
{
    const fs::path applications = sandbox().makeFolder("home/Applications");
    sandbox().writeFile("elsewhere/file", "x");
    // The lambdas run one per round and count on a free name: create_symlink throws when something
    // is already there.
    const struct {
        const char* what;
        std::function<void()> place;
        int code;
    } cases[] = {
        {"a folder", [&] { fs::create_directory(applications / "Corvane II.app"); }, kInstallDestinationTaken},
        {"an earlier installation",
         [&] { fs::create_directories(applications / "Corvane II.app/Contents/MacOS"); },
         kInstallDestinationTaken},
        {"a dangling link",
         [&] { fs::create_symlink(sandbox().path("nowhere"), applications / "Corvane II.app"); },
         kInstallDestinationTaken},
        {"a link to a file",
         [&] { fs::create_symlink(sandbox().path("elsewhere/file"), applications / "Corvane II.app"); },
         kInstallDestinationTaken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.place();
        // symlink_status does not follow links. For the dangling link it reports a link, where
        // status would report that nothing is there.
        const auto before = fs::symlink_status(applications / "Corvane II.app").type();
        std::vector<fs::path> asked;
        const Status copied =
            copyVerifiedApplication(source_, applications / "Corvane II.app", recordingVerifier(asked));
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().domain, "CVII.Install");
        EXPECT_EQ(copied.error().code, c.code);
        EXPECT_TRUE(asked.empty()) << "nothing is checked, let alone written, first";
        EXPECT_EQ(fs::symlink_status(applications / "Corvane II.app").type(), before);
        EXPECT_TRUE(test::stagingFoldersIn(applications).empty());
        // remove_all on a link removes the link and not its target, so "elsewhere/file" stays
        // while the name becomes free for the next case.
        fs::remove_all(applications / "Corvane II.app");
    }
}

// The link leads to a real, empty folder, so following it would give a usable parent. That folder
// still being empty shows that nothing was written through the link.
TEST_F(InstallerToolsTest, RefusesALinkedParentFolder)
{
    const fs::path real = sandbox().makeFolder("real-applications");
    fs::create_symlink(real, home_ / "Applications");
    std::vector<fs::path> asked;
    const Status copied =
        copyVerifiedApplication(source_, home_ / "Applications/Corvane II.app", recordingVerifier(asked));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().domain, "CVII.Install");
    EXPECT_EQ(copied.error().code, kInstallParentIsLink);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(fs::is_empty(real));
}

// One file added after sealing is enough to break the seal. Since Applications is still absent at
// the end, the source's verification has to come before the parent folder is made.
TEST_F(InstallerToolsTest, ASourceThatNoLongerVerifiesIsRefusedBeforeAnyFolderIsMade)
{
    sandbox().writeFile("package/Corvane II.app/Contents/Resources/added", "after sealing");
    const Status copied = copyVerifiedApplication(source_, home_ / "Applications/Corvane II.app", verifier());
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), installError(kInstallNotVerified));
    EXPECT_FALSE(fs::exists(home_ / "Applications"));
}

TEST_F(InstallerToolsTest, AStagedCopyThatNoLongerVerifiesIsRemovedAndTheDestinationStaysAbsent)
{
    // The staged copy changes between the copy and its check, as one whose seal breaks on copying would.
    const BundleVerifier verify = [real = verifier(), this](const fs::path& bundle) {
        // The call for the source passes through unchanged, so the copy goes ahead; the staged
        // copy is altered just before its real check. private.json keeps its owner's write bit
        // (0640) and can be opened for writing, unlike notes.txt (0444). The temporary stream is
        // closed at the end of its statement, before the check reads the file.
        if (bundle != source_) {
            std::ofstream(bundle / "Contents/Resources/private.json") << "changed";
        }
        return real(bundle);
    };
    const fs::path destination = home_ / "Applications/Corvane II.app";
    const Status copied = copyVerifiedApplication(source_, destination, verify);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), installError(kInstallNotVerified));
    // Taking the entry's own status makes a dangling link count as present too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
    // is_empty throws for a missing folder, so this also states that the parent made for the copy
    // stays when the copy fails.
    EXPECT_TRUE(fs::is_empty(home_ / "Applications")) << "the staging folder is removed";
}

// The name is taken after the early test for a free destination has passed, so the refusal has to
// come from the move itself. That is why the error is POSIX EEXIST here and not
// kInstallDestinationTaken.
TEST_F(InstallerToolsTest, SomethingThatAppearsAtTheDestinationMeanwhileIsNeverReplaced)
{
    const fs::path destination = home_ / "Applications/Corvane II.app";
    const struct {
        const char* what;
        std::function<void()> appear;
    } cases[] = {
        // Linux's plain rename would replace both silently.
        {"an empty folder",
         [&] {
             fs::create_directory(destination);
         }},
        {"a link",
         [&] {
             fs::create_symlink("elsewhere", destination);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BundleVerifier verify = [real = verifier(), &c, this](const fs::path& bundle) {
            // The real check runs first and its result is kept, so the staged copy counts as
            // verified and the copy goes on to the move. By then the parent folder exists and
            // appear() can create its entry there.
            Status verified = real(bundle);
            if (bundle != source_) {
                c.appear();
            }
            return verified;
        };
        const Status copied = copyVerifiedApplication(source_, destination, verify);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().domain, "POSIX");
        EXPECT_EQ(copied.error().code, EEXIST);
        const auto status = fs::symlink_status(destination);
        if (fs::is_symlink(status)) {
            EXPECT_EQ(fs::read_symlink(destination), "elsewhere");
        } else {
            // The folder is still empty, so no part of the bundle was moved into it.
            EXPECT_TRUE(fs::is_empty(destination));
        }
        EXPECT_TRUE(test::stagingFoldersIn(home_ / "Applications").empty());
        // This removes the entry and leaves Applications, so the second round runs with the parent
        // already there.
        fs::remove(destination);
    }
}

// One copy meets a stale staging folder, a locked one and several entries that merely resemble
// one. The first two both have valid names, so the lock is what has to tell them apart.
TEST_F(InstallerToolsTest, StaleStagingFoldersAreSweptBeforeACopyButNotOneInUseOrOfAnotherName)
{
    const fs::path applications = sandbox().makeFolder("home/Applications");
    const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    // Left by a killed installer: a half-copied bundle with a read-only folder in it.
    const fs::path stale = applications / (".CVII-install-" + uuid);
    // The file lies in a folder that becomes read-only next. A user other than root cannot delete
    // entries from such a folder, so the sweep has to restore the write bit before it can remove
    // the tree.
    sandbox().writeFile("home/Applications/.CVII-install-" + uuid + "/Corvane II.app/Contents/Locked/a", "x", 0444);
    ::chmod((stale / "Corvane II.app/Contents/Locked").c_str(), 0555);
    // In use by a running installer, which holds its lock.
    const fs::path inUse = sandbox().makeFolder("home/Applications/.CVII-install-11111111-2222-3333-4444-555555555555");
    // An flock lock belongs to the open file description, so one held in this same process still
    // conflicts with a lock tried through another open of the folder. The descriptor has to stay
    // open until the copy is done, as closing it releases the lock.
    const UniqueFd held(::open(inUse.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    // Not exactly our naming, or not a folder of ours: never touched.
    const fs::path elsewhere = sandbox().makeFolder("elsewhere");
    sandbox().writeFile("elsewhere/keep", "kept");
    // In order: the UUID in lower case, one character too many, no UUID at all, and no leading
    // dot.
    const std::vector<std::string> others = {
        ".CVII-install-" + std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
        ".CVII-install-" + uuid + "x",
        ".CVII-install-notes",
        "CVII-install-" + uuid,
    };
    for (const std::string& name : others) {
        sandbox().makeFolder("home/Applications/" + name);
    }
    // The name is a valid staging name, but the entry is a link to a folder. A sweep that followed
    // it would delete "elsewhere/keep".
    const fs::path linked = applications / ".CVII-install-AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
    fs::create_directory_symlink(elsewhere, linked);

    const Status copied = copyVerifiedApplication(source_, applications / "Corvane II.app", verifier());
    ASSERT_TRUE(copied) << copied.error().message;

    EXPECT_FALSE(fs::exists(fs::symlink_status(stale))) << "the stale folder is removed";
    EXPECT_TRUE(fs::is_directory(inUse)) << "the locked folder stays";
    for (const std::string& name : others) {
        EXPECT_TRUE(fs::is_directory(applications / name)) << name;
    }
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(cvii::test::Sandbox::readFile(elsewhere / "keep"), "kept");
    EXPECT_TRUE(fs::exists(applications / "Corvane II.app/Contents/MacOS/CorvaneII"));
}

TEST(StagingFolderName, IsExactlyThePrefixAndAnUpperCaseUuid)
{
    EXPECT_TRUE(isStagingName(".CVII-install-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    // The refused names break one rule apiece: lower-case digits, 35 characters, 37 characters,
    // the right length with a hyphen out of place, a G that is no hexadecimal digit, a lower-case
    // prefix, and no name at all.
    for (const char* name : {
             ".CVII-install-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
             ".CVII-install-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F",
             ".CVII-install-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F00",
             ".CVII-install-0F1E2D3C4B5A-6978-8796-A5B4C3D2E1F0-",
             ".CVII-install-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1G0",
             ".cvii-install-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
             "",
         }) {
        EXPECT_FALSE(isStagingName(name)) << name;
    }
}

// Both tools are replaced by scripts that write down their environment and exit with 0, so the
// verification succeeds and two records can be compared.
TEST_F(InstallerToolsTest, TheSignatureAndAssessmentToolsSeeOnlyTheThreeVariables)
{
    cvii::test::ScopedEnvironment environment;
    environment.set("LD_PRELOAD", "");
    environment.set("https_proxy", "http://127.0.0.1:9");
    environment.set("CORVANE_UI_JOURNAL", sandbox().path("journal").string());
    // The child environment is computed after the variables above are set, so one that leaked
    // through would be in the records. The two empty paths are filled in by the loop.
    SignatureChecker recording{{}, {}, childEnvironment(home_)};
    for (const auto& [name, path] :
         {std::pair{"codesign", &recording.codesign}, std::pair{"spctl", &recording.spctl}}) {
        // /proc/$$/environ holds what the shell was started with, with a NUL after each entry; tr
        // makes lines of them. Variables the shell sets for itself later are not in it.
        const fs::path record = sandbox().path(std::string(name) + "-environment");
        *path = sandbox().writeScript(
            std::string("bin/") + name, "tr '\\0' '\\n' < /proc/$$/environ > '" + record.string() + "'\nexit 0\n");
    }
    EXPECT_TRUE(verifyApplication(source_, recording));
    for (const char* name : {"codesign", "spctl"}) {
        SCOPED_TRACE(name);
        // Comparing whole vectors fixes the order as well as the set, and nothing may follow the
        // three.
        EXPECT_EQ(
            test::linesOf(sandbox().path(std::string(name) + "-environment")),
            (std::vector<std::string>{
                "HOME=" + home_.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=en_US.UTF-8"}));
    }
}

TEST_F(InstallerToolsTest, TheApplicationsRunsGetTheDisplaysVariablesThatAreSet)
{
    const std::vector<std::string> three = {
        "HOME=" + home_.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=en_US.UTF-8"};
    const std::vector<std::string> names = {
        "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
    // `values` needs one entry per name, because the loop below reads it by index; nullopt leaves
    // the variable unset.
    struct Case {
        std::string name;
        std::vector<std::optional<std::string>> values; // in the order of `names`
        std::vector<std::string> added;
    };
    const std::vector<Case> cases = {
        {"no display", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {}},
        {"an X session",
         {":1", std::nullopt, "/home/user/.Xauthority", "/run/user/1000", "unix:path=/run/user/1000/bus"},
         {"DISPLAY=:1",
          "XAUTHORITY=/home/user/.Xauthority",
          "XDG_RUNTIME_DIR=/run/user/1000",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"}},
        {"a Wayland session with its X server",
         {":0", "wayland-0", std::nullopt, "/run/user/1000", std::nullopt},
         {"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000"}},
        {"empty values count as unset", {"", "", "", "", ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvii::test::ScopedEnvironment environment;
        environment.set("LD_PRELOAD", "");
        environment.set("CORVANE_UI_JOURNAL", sandbox().path("journal").string());
        // All five names are handled in each round, so a display of the machine that runs the
        // tests cannot get into the result.
        for (std::size_t i = 0; i < names.size(); ++i) {
            environment.set(names[i], c.values[i]);
        }
        // For the X session this gives 3 + 4 = 7 entries. WAYLAND_DISPLAY is unset there and must
        // leave no entry with an empty value behind.
        std::vector<std::string> expected = three;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(applicationEnvironment(home_), expected);
        EXPECT_EQ(childEnvironment(home_), three); // every other program sees none of them
    }
}

// Two kinds of failure are kept apart: a bundle that does not verify gives the install error, a
// tool that cannot be started gives the system's own error.
TEST_F(InstallerToolsTest, VerificationFailuresAndAToolThatCannotStart)
{
    EXPECT_TRUE(verifyApplication(source_, checker()));

    const Status missingBundle = verifyApplication(sandbox().path("nothing.app"), checker());
    ASSERT_FALSE(missingBundle);
    EXPECT_EQ(missingBundle.error(), installError(kInstallNotVerified));

    for (const bool assessmentMissing : {false, true}) {
        // A new checker per round means that one tool is missing at a time. The source is intact,
        // so the error can come from nothing but the missing tool.
        SignatureChecker broken = checker();
        (assessmentMissing ? broken.spctl : broken.codesign) = sandbox().path("bin/missing");
        const Status noTool = verifyApplication(source_, broken);
        ASSERT_FALSE(noTool);
        EXPECT_EQ(noTool.error().domain, "POSIX");
        EXPECT_EQ(noTool.error().code, ENOENT);
    }
}

TEST_F(InstallerToolsTest, AnIntactBundleSealedWithoutTheTrustedKeyDoesNotVerify)
{
    // The signature tool alone accepts an intact ad-hoc seal; the assessment refuses it and any other key's.
    for (const std::string& key : {std::string("-"), std::string(CVII_SIGNING_FIXTURES) + "/other-key.pem"}) {
        SCOPED_TRACE(key);
        // Seals the source again in place, with its content unchanged and the identifier the
        // fixture used, so the key is what differs from the accepted seal.
        const cvii::test::ToolResult resealed = cvii::test::runBinary(
            CVII_CODESIGN_TOOL, {"--sign", key, "--identifier", "corvanesuite.mac", source_.string()});
        // Had the tool failed, the earlier, accepted seal could still be there and the rest would
        // test something else.
        ASSERT_EQ(resealed.status, 0) << resealed.err;
        const Status verified = verifyApplication(source_, checker());
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), installError(kInstallNotVerified));

        const fs::path destination = home_ / "Applications/Corvane II.app";
        // The copy has to refuse on the same grounds, with nothing left at the destination.
        EXPECT_FALSE(copyVerifiedApplication(source_, destination, verifier()));
        EXPECT_FALSE(fs::exists(destination));
    }
}

} // namespace
} // namespace cvii::installer
