/*
 * Checks a key-value store kept as one JSON object in a file per domain: where the file lies,
 * which domains are refused, what is written and with which permissions, and how damaged content
 * reads. The fixture points HOME into the sandbox and unsets XDG_CONFIG_HOME, so the settings of
 * the user running the tests stay out of it. A store is made either from a domain, which goes
 * through those variables, or straight from a file path. Second stores on the same file show that
 * values pass through the disk and not only through memory.
 */
#include "platform/system/UserDefaults.h"

#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Json.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform {
namespace {

namespace fs = std::filesystem;

// Returns the permission bits with setuid, setgid and sticky, but without the file type. After a
// failed stat the zeroed struct gives 0, so the caller's comparison fails as well.
unsigned modeOf(const fs::path& path)
{
    struct stat info = {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777U;
}

class UserDefaultsTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        environment_.set("HOME", sandbox().path("home").string());
        environment_.set("XDG_CONFIG_HOME", std::nullopt);
        sandbox().makeFolder("home");
    }

    // A member and not a local of SetUp, so the object lives through the whole test body.
    test::ScopedEnvironment environment_;
};

TEST_F(UserDefaultsTest, FileIsInTheConfigFolder)
{
    struct Case {
        const char* name;
        std::optional<std::string> xdgConfigHome;
        std::string expected;
    };
    const std::string root = sandbox().root().string();
    // Only an absolute XDG_CONFIG_HOME is used; in the other rows the file falls back to .config
    // under HOME. The value "xdg" therefore leads to home/.config and not to a folder below the
    // working directory.
    const Case cases[] = {
        {"no XDG_CONFIG_HOME", std::nullopt, root + "/home/.config/corvane/corvanesuite.mac.json"},
        {"absolute XDG_CONFIG_HOME", root + "/xdg", root + "/xdg/corvane/corvanesuite.mac.json"},
        {"relative XDG_CONFIG_HOME is ignored", "xdg", root + "/home/.config/corvane/corvanesuite.mac.json"},
        {"empty XDG_CONFIG_HOME is ignored", "", root + "/home/.config/corvane/corvanesuite.mac.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment_.set("XDG_CONFIG_HOME", c.xdgConfigHome);
        const auto file = UserDefaults::fileForDomain("corvanesuite.mac");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->string(), c.expected);
    }
}

TEST_F(UserDefaultsTest, RefusesDomainsThatAreNotPlainNames)
{
    // The length 3 keeps the embedded NUL. Built from the literal alone, the string would end
    // after "a" and be an acceptable name.
    const std::string domains[] = {"", ".", "..", "a/b", "/abs", std::string("a\0b", 3)};
    for (const std::string& domain : domains) {
        SCOPED_TRACE(domain);
        const auto file = UserDefaults::fileForDomain(domain);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().domain, "POSIX");
        EXPECT_EQ(file.error().code, EINVAL);
    }
}

TEST_F(UserDefaultsTest, ValuesSurviveANewStoreAndTheFileIsPrivate)
{
    // The folder is not made here: the first `set` has to create it, which is why its mode can be
    // checked below.
    environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string());
    auto defaults = UserDefaults::forDomain("corvanesuite.mac");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->values(), Json::object());
    EXPECT_EQ(defaults->value("LibraryMovieRecentPositions.v1"), std::nullopt);

    ASSERT_TRUE(defaults->set("LibraryMovieRecentPositions.v1", Json::array({"a", 1})));
    ASSERT_TRUE(defaults->set("size", "large"));
    ASSERT_TRUE(defaults->set("opacity", 0.75));
    // Setting a key again replaces its value, so the file read below holds "small" and no trace of
    // "large".
    ASSERT_TRUE(defaults->set("size", "small"));

    auto again = UserDefaults::forDomain("corvanesuite.mac");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value("size"), Json("small"));
    EXPECT_EQ(again->value("opacity"), Json(0.75));
    EXPECT_EQ(
        again->values(), Json::parse(R"({"LibraryMovieRecentPositions.v1":["a",1],"opacity":0.75,"size":"small"})"));

    // Owner-only modes on the file and on both created folders keep other users from reading or
    // listing the settings.
    EXPECT_EQ(modeOf(sandbox().path("config/corvane/corvanesuite.mac.json")), 0600U);
    EXPECT_EQ(modeOf(sandbox().path("config/corvane")), 0700U);
    EXPECT_EQ(modeOf(sandbox().path("config")), 0700U);

    ASSERT_TRUE(again->remove("size"));
    // Removing a key that is not there counts as success.
    ASSERT_TRUE(again->remove("never set"));
    // `defaults` was made before `again` removed the key, yet it must see the change, so a read
    // may not answer from values remembered earlier.
    EXPECT_EQ(defaults->value("size"), std::nullopt);
    EXPECT_EQ(defaults->value("opacity"), Json(0.75));
}

TEST_F(UserDefaultsTest, MissingOrUnusableFileReadsAsEmpty)
{
    struct Case {
        const char* name;
        const char* content; // nullptr: no file
    };
    // All rows must read as an empty object without an error. The array is valid JSON but has no
    // keys, and the byte 0xff cannot occur in UTF-8.
    const Case cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"broken JSON", "{\"size\": "},
        {"not an object", "[1, 2]"},
        {"invalid UTF-8", "{\"size\": \"\xff\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = sandbox().path(std::string("cases/") + c.name + ".json");
        if (c.content != nullptr) {
            sandbox().writeFile(std::string("cases/") + c.name + ".json", c.content, 0600);
        }
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.values(), Json::object());
        EXPECT_EQ(defaults.value("size"), std::nullopt);
        // A change starts from the empty store and replaces the unusable file.
        ASSERT_TRUE(defaults.set("edge", "outline"));
        // A fresh store reads the file back, which shows that the change reached the disk and that
        // nothing of the old content is left.
        EXPECT_EQ(UserDefaults(file).values(), Json::parse(R"({"edge":"outline"})"));
    }
}

TEST_F(UserDefaultsTest, RefusedChangeLeavesTheFileAsItWas)
{
    const fs::path file = sandbox().path("config/corvane/test.json");
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.set("kept", true));
    const std::string before = test::Sandbox::readFile(file);

    // Neither byte can occur in UTF-8, so the value has no JSON form; the error comes from the
    // JSON side, not from the file system.
    const Status badText = defaults.set("name", "\xff\xfe");
    ASSERT_FALSE(badText);
    EXPECT_EQ(badText.error().domain, "JSON");

    // The text alone fills the limit, so the key, quotes and braces around it push the file over.
    const Status tooLarge = defaults.set("big", std::string(UserDefaults::kMaxFileBytes, 'x'));
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().domain, "POSIX");
    EXPECT_EQ(tooLarge.error().code, EFBIG);

    EXPECT_EQ(test::Sandbox::readFile(file), before);
}

TEST_F(UserDefaultsTest, FolderInTheWayIsAnError)
{
    // A regular file takes the name of a folder on the way to the store, so the folder cannot be
    // created.
    sandbox().writeFile("config", "a file where the folder should be");
    UserDefaults defaults(sandbox().path("config/corvane/test.json"));
    const Status status = defaults.set("key", 1);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, ENOTDIR);
}

} // namespace
} // namespace cvii::platform

namespace cvii::platform {
namespace {

TEST(UserDefaultsDataTest, DataIsStoredAsPaddedStandardBase64AndAnythingElseReadsAsNone)
{
    test::Sandbox sandbox;
    UserDefaults defaults(sandbox.path("corvane/corvanesuite.mac.json"));
    // One byte "f" gives two characters and two "=", three bytes need no padding. The last row
    // holds a NUL, hence the explicit length, and its "/" shows the standard alphabet, not the URL
    // one, which has "_" there.
    const struct {
        std::string bytes;
        std::string text;
    } stored[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
    };
    for (const auto& c : stored) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(defaults.setData("Data.v1", c.bytes));
        EXPECT_EQ(defaults.value("Data.v1"), Json(c.text));
        EXPECT_EQ(defaults.data("Data.v1"), c.bytes);
    }
    // In order: padding missing, a character after the padding, too few characters, a foreign
    // character, padding in the middle, and two values that are not strings.
    const Json unreadable[] = {
        Json("Zg"), Json("Zg=a"), Json("Z==="), Json("Zm9v!A=="), Json("Zg==Zg=="), Json(5), Json::array({"Zg=="})};
    for (const Json& value : unreadable) {
        SCOPED_TRACE(value.dump());
        // Storing such a value succeeds, as it is ordinary JSON; only reading it as data gives
        // none.
        ASSERT_TRUE(defaults.set("Data.v1", value));
        EXPECT_FALSE(defaults.data("Data.v1"));
    }
    EXPECT_FALSE(defaults.data("Missing.v1"));
}

} // namespace
} // namespace cvii::platform
