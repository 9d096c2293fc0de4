/*
 * Checks how the home, temporary, support and runtime folders are chosen from environment
 * variables and from what exists on disk. EnvGuard changes HOME or TMPDIR for one scope, and
 * sandboxed fixtures supply a folder tree to look in. Runtime lookups take the home folder as an
 * argument, so those tests pass the sandbox root and leave HOME alone. An entry at the current
 * runtime location wins over the older one, which is used only when the current one is absent.
 */
#include "common/Paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/support/Sandbox.h"

namespace cvii {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) one environment variable for one test and puts the old value back.
class EnvGuard {
public:
    // A null value unsets the variable, while "" sets it to empty; the tests need both states.
    EnvGuard(const char* name, const char* value)
        : name_(name)
    {
        // The old value must be copied before the variable changes, because the pointer from
        // getenv may not survive setenv or unsetenv.
        if (const char* old = std::getenv(name)) { // NOLINT(concurrency-mt-unsafe): tests are single-threaded here
            old_ = old;
        }
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
    // Runs at the end of the scope even when an assertion returns early, so a failing test does
    // not leak its setting into the next.
    ~EnvGuard()
    {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    // A copy would restore the variable a second time, possibly over a later change.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    // Empty means that the variable was not set at all, which is restored by unsetting it and not
    // by setting "".
    std::optional<std::string> old_;
};

// Gives the expected fallback: the user's home from the password database, or an empty path when
// there is no entry or its folder is not absolute.
fs::path passwordHome()
{
    const passwd* entry = ::getpwuid(::getuid()); // NOLINT(concurrency-mt-unsafe)
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? fs::path(entry->pw_dir)
                                                                                   : fs::path();
}

TEST(HomeFolder, AbsoluteHomeIsTakenAsItIs)
{
    EnvGuard home("HOME", "/Users/someone/");
    // The trailing slash is significant: fs::path compares "/Users/someone/" and "/Users/someone"
    // as different, so this also proves that nothing was normalised.
    EXPECT_EQ(homeFolder(), fs::path("/Users/someone/"));
}

TEST(HomeFolder, RelativeEmptyOrUnsetHomeFallsBackToThePasswordEntry)
{
    // The cast gives the null the same type as the literals, without which the list has no common
    // element type. "~" is here because it must not be expanded.
    for (const char* value : {"relative/home", "", "~", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        EnvGuard home("HOME", value);
        EXPECT_EQ(homeFolder(), passwordHome());
        // Empty is allowed because the password entry may be unusable; a relative path is not.
        EXPECT_TRUE(homeFolder().empty() || homeFolder().is_absolute());
    }
}

class TemporaryFolderTest : public test::SandboxedTest {};

TEST_F(TemporaryFolderTest, AbsoluteTmpdirIsResolved)
{
    const fs::path real = sandbox().makeFolder("real-tmp");
    const fs::path link = sandbox().makeSymlink("link-tmp", real);
    // The value names a link and ends in a slash, so the expected result needs both the link
    // resolved and the slash dropped.
    EnvGuard tmpdir("TMPDIR", (link.string() + "/").c_str());
    EXPECT_EQ(temporaryFolder(), real);
}

TEST_F(TemporaryFolderTest, AbsoluteTmpdirThatDoesNotExistIsKept)
{
    const fs::path missing = sandbox().path("not-there");
    EnvGuard tmpdir("TMPDIR", (missing.string() + "/").c_str());
    // A missing folder cannot be resolved fully, so the path is kept as given apart from its
    // trailing slash.
    EXPECT_EQ(temporaryFolder(), missing);
}

TEST(TemporaryFolder, RelativeEmptyOrUnsetTmpdirIsTmp)
{
    // Resolved here as well because /tmp can itself be a link, as it is on macOS.
    const fs::path tmp = fs::canonical("/tmp");
    for (const char* value : {"relative/tmp", "", "tmp", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        EnvGuard tmpdir("TMPDIR", value);
        EXPECT_EQ(temporaryFolder(), tmp);
    }
}

class RuntimeFolderTest : public test::SandboxedTest {
protected:
    // These two only build the expected paths and create nothing, so each test decides which
    // places exist.
    fs::path current() { return sandbox().root() / "Library/Application Support/Corvane II/Runtime"; }
    fs::path older() { return sandbox().root() / "Documents/Inkstead/Corvane II/Runtime"; }
};

TEST_F(RuntimeFolderTest, SupportFolder)
{
    EXPECT_EQ(supportFolder("/Users/someone"), fs::path("/Users/someone/Library/Application Support/Corvane II"));
    EXPECT_EQ(supportFolder(sandbox().root()), current().parent_path());
}

TEST_F(RuntimeFolderTest, BothPlacesWhetherOrNotAnythingIsThere)
{
    EXPECT_EQ(currentRuntimeFolder(sandbox().root()), current());
    EXPECT_EQ(legacyRuntimeFolder(sandbox().root()), older());
    sandbox().makeFolder("Documents/Inkstead/Corvane II/Runtime");
    EXPECT_EQ(currentRuntimeFolder(sandbox().root()), current());
}

TEST_F(RuntimeFolderTest, NeitherExists)
{
    // With nothing on disk the current location is the answer, so new installations start there.
    EXPECT_EQ(runtimeFolder(sandbox().root()), current());
}

TEST_F(RuntimeFolderTest, OnlyTheCurrentExists)
{
    sandbox().makeFolder("Library/Application Support/Corvane II/Runtime");
    EXPECT_EQ(runtimeFolder(sandbox().root()), current());
}

TEST_F(RuntimeFolderTest, OnlyTheOlderExists)
{
    sandbox().makeFolder("Documents/Inkstead/Corvane II/Runtime");
    EXPECT_EQ(runtimeFolder(sandbox().root()), older());
    // The support folder alone does not make the current runtime folder exist.
    sandbox().makeFolder("Library/Application Support/Corvane II");
    EXPECT_EQ(runtimeFolder(sandbox().root()), older());
}

TEST_F(RuntimeFolderTest, BothExist)
{
    sandbox().makeFolder("Documents/Inkstead/Corvane II/Runtime");
    sandbox().makeFolder("Library/Application Support/Corvane II/Runtime");
    EXPECT_EQ(runtimeFolder(sandbox().root()), current());
}

// Following the link would report that nothing exists and pick the older folder. The entry itself
// has to be examined, and its type does not matter.
TEST_F(RuntimeFolderTest, AnyEntryCountsEvenADanglingLink)
{
    sandbox().makeFolder("Documents/Inkstead/Corvane II/Runtime");
    sandbox().makeSymlink("Library/Application Support/Corvane II/Runtime", sandbox().path("nowhere"));
    EXPECT_EQ(runtimeFolder(sandbox().root()), current());

    // Removes the link, not its target, so that a plain file can take the same name.
    fs::remove(current());
    sandbox().writeFile("Library/Application Support/Corvane II/Runtime", "a file, not a folder");
    EXPECT_EQ(runtimeFolder(sandbox().root()), current());
}

// With no permissions on the parent, looking up the current folder fails with an error that is not
// "not found". Only a definite absence may lead to the older folder, even though that one exists
// here.
TEST_F(RuntimeFolderTest, ACurrentThatCannotBeExaminedIsStillPreferred)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root examines folders of any mode";
    }
    sandbox().makeFolder("Documents/Inkstead/Corvane II/Runtime");
    const fs::path support = sandbox().makeFolder("Library/Application Support");
    fs::permissions(support, fs::perms::none);
    EXPECT_EQ(runtimeFolder(sandbox().root()), current());
    // Restored so that the folder can be entered and cleaned up again. The check above does not
    // stop the test when it fails, so this line is still reached.
    fs::permissions(support, fs::perms::owner_all);
}

} // namespace
} // namespace cvii
