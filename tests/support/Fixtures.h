// The committed test fixtures under tests/fixtures/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cvii::test {

// The full path of the fixture at `relative` inside tests/fixtures/.
std::filesystem::path fixturePath(std::string_view relative);

// The bytes of a fixture stored gzip-compressed (a large picture that compresses to almost nothing, say).
// Fails the current test, answering "", when it cannot be read.
std::string gunzippedFixture(std::string_view relative);

} // namespace cvii::test
