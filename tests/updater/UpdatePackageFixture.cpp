/*
 * Builds an application bundle on disk, seals it, packs it into zip bytes and serves those bytes
 * next to a feed that describes them. The order matters: the bundle's files are written first,
 * then sealed, and only then listed for the zip, so that the archive holds whatever sealing added
 * and nothing changes under the seal. The feed's size and digest are taken from the finished
 * bytes. The server's handlers and serve() share the two stored answers under one mutex.
 */
#include "tests/updater/UpdatePackageFixture.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Digest.h"
#include "tests/platform/tools/ZipBuilder.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "updater/UpdateOffer.h"

namespace cvii::test {

namespace {

namespace fs = std::filesystem;

// The identifier is repeated in the signing call and the version in developerFeed(), so a change
// here has to be made there too.
std::string infoPlist(std::int64_t build)
{
    return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleExecutable</key><string>CorvaneII</string>\n"
           "<key>CFBundleIdentifier</key><string>corvanesuite.mac</string>\n"
           "<key>CFBundleVersion</key><string>" +
        std::to_string(build) +
        "</string>\n"
        "<key>CFBundleShortVersionString</key><string>1.2.3</string>\n"
        "</dict></plist>\n";
}

// ASSERT_NE leaves only this helper when the file cannot be opened; the calling test carries on
// with the failure recorded.
void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode)
{
    fs::create_directories(path.parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    fs::permissions(path, mode);
}

} // namespace

// Writes just the property list, which is what carries the build number. Calling it again with
// another build replaces the old list, and tests use that to raise the installed build.
void installApplication(const fs::path& home, std::int64_t build)
{
    writeFile(home / "Applications/Corvane II.app/Contents/Info.plist", infoPlist(build), fs::perms(0644));
}

std::string developerPackage(const fs::path& staging, std::int64_t build)
{
    const fs::path bundle = staging / "Corvane II.app";
    writeFile(bundle / "Contents/Info.plist", infoPlist(build), fs::perms(0644));
    writeFile(
        bundle / "Contents/Resources/UpdateChannel.json", R"({"flavor":"developer","protocol":1})", fs::perms(0644));
    // Finds its own Info.plist relative to $0, so the build it installs is that of the copy being
    // run. Any other mode exits with 9, and a missing apply-status counts as 0.
    writeFile(
        bundle / "Contents/MacOS/CorvaneII",
        "#!/bin/sh\n"
        "[ \"$1\" = \"--self-test-upgrade\" ] || exit 9\n"
        "[ -f \"$2/apply-lines\" ] && cat \"$2/apply-lines\"\n"
        "status=0\n"
        "[ -f \"$2/apply-status\" ] && status=$(cat \"$2/apply-status\")\n"
        "[ \"$status\" = 0 ] && [ ! -f \"$2/apply-no-install\" ] && cp \"$(dirname \"$0\")/../Info.plist\" \"$2/Applications/Corvane II.app/Contents/Info.plist\"\n"
        "exit \"$status\"\n",
        fs::perms(0755));
    const ToolResult sealed = runBinary(
        CVII_CODESIGN_TOOL,
        {"--sign",
         (fs::path(CVII_SIGNING_FIXTURES) / "test-key.pem").string(),
         "--identifier",
         "corvanesuite.mac",
         bundle.string()});
    EXPECT_EQ(sealed.status, 0) << sealed.err;

    std::vector<fs::path> items;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        items.push_back(entry.path());
    }
    // Directory iteration has no fixed order. Sorting makes the archive repeatable and puts each
    // folder before its contents.
    std::sort(items.begin(), items.end());
    // Modes are octal and include the file type: 040000 marks a folder and 0100000 a regular file.
    // The iterator does not return the bundle folder itself, so it is added by hand.
    std::vector<ZipBuilderEntry> entries{{.name = "Corvane II.app/", .unixMode = 040755}};
    for (const fs::path& item : items) {
        const std::string name = "Corvane II.app/" + item.lexically_relative(bundle).string();
        struct stat status{};
        ::lstat(item.c_str(), &status);
        if (S_ISDIR(status.st_mode)) {
            entries.push_back({.name = name + "/", .unixMode = 040755});
        } else {
            entries.push_back(
                {.name = name, .data = Sandbox::readFile(item), .unixMode = 0100000U | (status.st_mode & 0777U)});
        }
    }
    return buildZip(entries);
}

// `package` must be the very bytes the server will hand out, as their length and digest go into
// the feed; a test that wants a mismatch edits the result.
Json developerFeed(const std::string& origin, std::int64_t build, const std::string& package)
{
    return Json{
        {"schema", 1},
        {"platform", "macos"},
        {"channel", updater::updateChannel("developer")},
        {"notarized", true},
        {"build", build},
        {"minimum_macos", "13.0"},
        {"version", "1.2.3"},
        {"automatic_update",
         {
             {"schema", 1},
             {"bytes", package.size()},
             {"sha256", sha256Hex(package)},
             {"download_url", origin + updater::updateDownloadPath("developer", build)},
             {"kind", updater::updatePackageKind("developer")},
         }},
    };
}

// Both routes are in place before the server starts. The handlers take the lock because requests
// can arrive while a test calls serve().
UpdateServer::UpdateServer()
{
    server_.handle("GET", "/api/updates/macos", [this](const HttpRequest&) {
        std::lock_guard lock(mutex_);
        return HttpResponse::json(200, feed_);
    });
    // Routes go by path: the download's build is in its query.
    server_.handle("GET", "/api/updates/macos/download", [this](const HttpRequest&) {
        std::lock_guard lock(mutex_);
        HttpResponse response;
        response.headers = {{"Content-Type", "application/zip"}};
        response.body = package_;
        return response;
    });
    EXPECT_TRUE(server_.start());
}

// Both answers are replaced under one lock, so no request can read a string while it is being
// written.
void UpdateServer::serve(const Json& feed, const std::string& package)
{
    std::lock_guard lock(mutex_);
    feed_ = feed.dump();
    package_ = package;
}

} // namespace cvii::test
