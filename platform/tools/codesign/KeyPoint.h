// Whether 32 bytes can be an Ed25519 public key that signatures are trusted under. Verification alone accepts keys
// that vouch for nothing: the encodings of the few points of small order (64 zeros among them) and of points with a
// small-order part let a signature be forged without any private key. A trusted key is the canonical encoding of a
// curve point whose order is the large prime of the curve's main group.
//
// Standalone (OpenSSL's big numbers only), so that configure can run the same check on the build's key setting.
#pragma once

#include <array>
#include <cstdint>

namespace cvii::codesign {

// True when `key` (the 32 bytes of RFC 8032's encoding) is a y coordinate below the field's prime with the sign of
// x, names a point on the curve, and that point is not the neutral element and has the main group's prime order.
// False for everything else, and when the arithmetic cannot run (out of memory).
bool isFullOrderPublicKey(const std::array<std::uint8_t, 32>& key);

} // namespace cvii::codesign
