// Catches everything written to this process's file descriptor 2 (C stdio, iostreams and libraries alike) while
// it lives, so in-process tests can check that nothing reaches standard error.
#pragma once

#include <filesystem>
#include <string>

namespace cvii::test {

class StandardErrorCapture {
public:
    // Sends descriptor 2 into the file `path` (created or emptied).
    explicit StandardErrorCapture(std::filesystem::path path);
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Puts descriptor 2 back and returns what was written meanwhile; later calls return the same text.
    std::string finish();

private:
    std::filesystem::path path_;
    int saved_ = -1;
    std::string captured_;
};

} // namespace cvii::test
