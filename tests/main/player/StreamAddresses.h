// The stream addresses the player's tests share: a stream's token (24 characters), the path it starts, and an
// address as the engine offers it.
#pragma once

#include <string>

namespace cvii::player::test_fixture {

inline const std::string kStreamToken = "abcdefghijklmnopqrstuvwx";
inline const std::string kTokenPath = "/" + kStreamToken;
inline const std::string kOfferedStream = "http://127.0.0.1:49152/" + kStreamToken + "/movie.m3u8";

} // namespace cvii::player::test_fixture
