/*
 * Turns fixture names into paths below the folder compiled in as CVII_TEST_FIXTURES, and unpacks
 * gzip-compressed fixtures into memory through zlib.
 */
#include "tests/support/Fixtures.h"

#include <memory>

#include <gtest/gtest.h>
#include <zlib.h>

namespace cvii::test {

std::filesystem::path fixturePath(std::string_view relative)
{
    // An absolute `relative` would replace the fixtures folder, as path's operator/ does.
    return std::filesystem::path(CVII_TEST_FIXTURES) / relative;
}

std::string gunzippedFixture(std::string_view relative)
{
    const std::filesystem::path path = fixturePath(relative);
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> file(::gzopen(path.c_str(), "rb"), ::gzclose);
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        // zlib answers 0 at the end and a negative number on an error.
        const int count = ::gzread(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            ADD_FAILURE() << "cannot decompress " << path;
            return {};
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace cvii::test
