/*
 * Signs and verifies messages with Ed25519 through OpenSSL, and converts bytes to and from
 * hexadecimal. SigningKey::load parses a PEM file and keeps both the private key and its 32-byte
 * public half; sign uses the former, while verifySignature needs just the raw public key. OpenSSL
 * objects made during a call sit in unique_ptrs with the deleters below, but the key that outlives
 * load is a bare pointer that SigningKey itself frees.
 */
#include "platform/tools/codesign/Signature.h"

#include <memory>
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/Files.h"
#include "common/Hex.h"
#include "platform/tools/codesign/KeyPoint.h"

namespace cvii::codesign {

namespace {

Error signatureError(std::string message)
{
    return Error{"Signature", 1, std::move(message)};
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

} // namespace

Result<SigningKey> SigningKey::load(const std::filesystem::path& pemFile)
{
    Result<std::string> pem = readRegularFile(pemFile, 64 * 1024, Links::Follow);
    if (!pem) {
        return signatureError("The signing key cannot be read: " + pem.error().message);
    }
    // The BIO reads pem's bytes in place, so pem must outlive it. The 64 KiB cap keeps the size
    // within int.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    if (!bio) {
        return signatureError("The signing key cannot be read.");
    }
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return signatureError("The signing key is not an Ed25519 private key.");
    }
    SigningKey result;
    // Goes in as the buffer's capacity and comes back as the bytes written; both must be 32.
    std::size_t length = result.publicKey_.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), result.publicKey_.data(), &length) != 1 ||
        length != result.publicKey_.size()) {
        return signatureError("The signing key's public half cannot be read.");
    }
    // Ownership passes on only after the last check, so an earlier return still frees the key.
    result.key_ = key.release();
    return result;
}

// Emptying other.key_ leaves one owner, so the key is freed once.
SigningKey::SigningKey(SigningKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr))
    , publicKey_(other.publicKey_)
{
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept
{
    // Without this test a self-move would free the key and then store the freed pointer again.
    if (this != &other) {
        EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
        key_ = std::exchange(other.key_, nullptr);
        publicKey_ = other.publicKey_;
    }
    return *this;
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

Result<std::string> SigningKey::sign(std::string_view message) const
{
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // The digest argument is null because Ed25519 does its own hashing, and the whole message must
    // go in one call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
        EVP_DigestSign(
            context.get(),
            reinterpret_cast<unsigned char*>(signature.data()),
            &length,
            reinterpret_cast<const unsigned char*>(message.data()),
            message.size()) != 1 ||
        length != 64) {
        return signatureError("The manifest could not be signed.");
    }
    return signature;
}

bool verifySignature(const PublicKey& key, std::string_view message, std::string_view signature)
{
    // A key that is no point of the main group's prime order vouches for nothing: signatures under it can be forged.
    if (signature.size() != 64 || !isFullOrderPublicKey(key)) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, KeyFree> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    // OpenSSL may report an error as a negative value, so only exactly 1 counts. A failed
    // allocation or setup gives false as well, just like a wrong signature.
    return publicKey && context &&
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) == 1 &&
        EVP_DigestVerify(
            context.get(),
            reinterpret_cast<const unsigned char*>(signature.data()),
            signature.size(),
            reinterpret_cast<const unsigned char*>(message.data()),
            message.size()) == 1;
}

std::string toHex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed; the cast keeps both table indexes within 0 to 15. Byte 0xAB gives 10
        // and 11, hence "ab".
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

std::optional<std::string> fromHex(std::string_view text)
{
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    // The even length makes text[i + 1] valid in each round; empty text gives an empty string, not
    // nullopt.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "7f" this is 7 * 16 + 15 = 127.
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

} // namespace cvii::codesign
