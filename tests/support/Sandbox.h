// A fresh folder for one test, on the disk (never tmpfs), removed when the test ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::test {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(std::string_view relative) const { return root_ / relative; }

    // Writes `bytes` to `relative`, creating parent folders; returns the full path.
    std::filesystem::path writeFile(std::string_view relative, std::string_view bytes, unsigned mode = 0644) const;
    std::filesystem::path makeFolder(std::string_view relative) const;
    std::filesystem::path makeSymlink(std::string_view relative, const std::filesystem::path& target) const;
    std::filesystem::path makeFifo(std::string_view relative) const;
    // Writes an executable shell script (the text after "#!/bin/sh\n").
    std::filesystem::path writeScript(std::string_view relative, std::string_view body) const;
    // Copies the built program `built` to `relative` (creating parent folders), runnable by its owner only; returns
    // the full path. A copy, not a link: a program that finds its bundle through /proc/self/exe sees through links.
    std::filesystem::path copyExecutable(std::string_view relative, const std::filesystem::path& built) const;
    static std::string readFile(const std::filesystem::path& path);

private:
    std::filesystem::path root_;
};

// Base fixture: every test gets its own sandbox().
class SandboxedTest : public ::testing::Test {
protected:
    Sandbox& sandbox() { return sandbox_; }

private:
    Sandbox sandbox_;
};

// Polls `predicate` until it is true or `limit` has passed; returns its last answer.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The names of the entries of `folder`, sorted; none when it does not exist.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

} // namespace cvii::test
