/*
 * Swaps descriptor 2 for a file and keeps a duplicate to swap back, flushing stdio and iostreams
 * before each switch so that buffered text lands on the right side.
 */
#include "tests/support/text/StandardErrorCapture.h"

#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/Sandbox.h"

namespace cvii::test {

StandardErrorCapture::StandardErrorCapture(std::filesystem::path path)
    : path_(std::move(path))
{
    std::cerr.flush();
    (void)std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) {
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
}

StandardErrorCapture::~StandardErrorCapture()
{
    finish();
}

std::string StandardErrorCapture::finish()
{
    if (saved_ >= 0) {
        std::cerr.flush();
        (void)std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        // Marks the descriptor as restored, so the destructor does nothing after an explicit
        // finish.
        saved_ = -1;
        captured_ = Sandbox::readFile(path_);
    }
    return captured_;
}

} // namespace cvii::test
