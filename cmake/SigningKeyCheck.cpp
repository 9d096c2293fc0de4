// Configure's check of the signing key setting (cmake/ReleaseSettings.cmake): exits with 0 when its one argument, 64
// hexadecimal digits, is an Ed25519 public key a signature can be trusted under, else with 1.
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/tools/codesign/KeyPoint.h"

namespace {

int digitValue(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strlen(argv[1]) != 64) {
        return 1;
    }
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = digitValue(argv[1][2 * i]);
        const int low = digitValue(argv[1][2 * i + 1]);
        if (high < 0 || low < 0) {
            return 1;
        }
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return cvii::codesign::isFullOrderPublicKey(key) ? 0 : 1;
}
