// Ed25519 signing and verification for the signature tool (OpenSSL behind this interface).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace cvii::codesign {

using PublicKey = std::array<std::uint8_t, 32>;

// A private key read from a PEM file; holds the OpenSSL key.
class SigningKey {
public:
    // Reads an Ed25519 private key (PEM, at most 64 KiB). Errors, domain "Signature": unreadable, not PEM, not
    // Ed25519.
    static Result<SigningKey> load(const std::filesystem::path& pemFile);
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;
    ~SigningKey();

    const PublicKey& publicKey() const { return publicKey_; }
    // The 64-byte signature of `message`.
    Result<std::string> sign(std::string_view message) const;

private:
    SigningKey() = default;
    void* key_ = nullptr; // EVP_PKEY
    PublicKey publicKey_{};
};

// Whether `signature` is `key`'s Ed25519 signature of `message`; always false under a key isFullOrderPublicKey
// refuses (KeyPoint.h).
bool verifySignature(const PublicKey& key, std::string_view message, std::string_view signature);

// Lower-case hexadecimal, and its strict inverse (even length, hex digits only).
std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view text);

} // namespace cvii::codesign
