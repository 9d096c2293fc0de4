// The trust check on Ed25519 public keys: only the canonical encoding of a point of the main group's prime order
// passes, and a signature under any other key never verifies, even one that the arithmetic alone would accept.
#include "platform/tools/codesign/KeyPoint.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/tools/codesign/Signature.h"

namespace cvii::codesign {
namespace {

PublicKey keyOf(std::string_view hex)
{
    const auto bytes = fromHex(hex);
    EXPECT_TRUE(bytes && bytes->size() == 32) << hex;
    PublicKey key{};
    if (bytes && bytes->size() == 32) {
        std::copy(bytes->begin(), bytes->end(), key.begin());
    }
    return key;
}

struct KeyCase {
    const char* what;
    const char* hex;
    bool trusted;
};

constexpr KeyCase kKeys[] = {
    {"the committed test key", "4495d0db96fdca2f2ea9002b7ab5bd1083037aa9936285d860f98f2d0ee026cd", true},
    {"the other test key", "454563ea0b751aeab08879a9702eb465a00be97d1eca5e57f868b5d279539795", true},
    // The points of small order, every encoding that decodes.
    {"the neutral element (order 1)", "0100000000000000000000000000000000000000000000000000000000000000", false},
    {"64 zeros (order 4)", "0000000000000000000000000000000000000000000000000000000000000000", false},
    {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"order 4, negative", "0000000000000000000000000000000000000000000000000000000000000080", false},
    {"order 8, first", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", false},
    {"order 8, first negative", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", false},
    {"order 8, second", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", false},
    {"order 8, second negative", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", false},
    // The test key plus a point of order 8: on the curve, but of order 8 times the prime.
    {"a mixed-order point", "eda74b60c25e9dcf108549695d9b526a637b430c6a7a187eff89767ac7994c39", false},
    // Encodings that are not canonical, or name no point.
    {"the neutral element with x negative", "0100000000000000000000000000000000000000000000000000000000000080", false},
    {"y equal to the prime", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"y one above the prime", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"order 2 with x negative", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    {"y = 2, not on the curve", "0200000000000000000000000000000000000000000000000000000000000000", false},
    {"all ones", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
};

TEST(KeyPointTest, OnlyACanonicalPointOfPrimeOrderIsTrusted)
{
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isFullOrderPublicKey(keyOf(c.hex)), c.trusted);
    }
}

TEST(KeyPointTest, ASignatureForgedWithoutAPrivateKeyNeverVerifies)
{
    // Under the neutral element as key, R = the neutral element and S = 0 satisfy the verification equation for
    // every message; under another small-order key they do for one message in a few.
    std::string forged(64, '\0');
    forged[0] = 1;
    for (const KeyCase& c : kKeys) {
        if (c.trusted) {
            continue;
        }
        SCOPED_TRACE(c.what);
        for (int message = 0; message < 16; ++message) {
            EXPECT_FALSE(verifySignature(keyOf(c.hex), "manifest " + std::to_string(message), forged));
        }
    }
}

} // namespace
} // namespace cvii::codesign
