/*
 * Keeps one OpenSSL SHA-256 context alive across calls. The constructor initialises it, update()
 * feeds bytes into it, and hex() finishes a copy, so feeding and reading may alternate in any
 * order. A failing OpenSSL call is reported as std::bad_alloc.
 */
#include "drive/RecoveryReader/RunningDigest.h"

#include <array>
#include <new>

#include <openssl/evp.h>

namespace cvii::recovery_reader {

struct RunningDigest::Context {
    EVP_MD_CTX* context = nullptr;
};

RunningDigest::RunningDigest()
    : context_(std::make_unique<Context>())
{
    context_->context = EVP_MD_CTX_new();
    if (context_->context == nullptr || EVP_DigestInit_ex(context_->context, EVP_sha256(), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed here first;
        // EVP_MD_CTX_free ignores null.
        EVP_MD_CTX_free(context_->context);
        throw std::bad_alloc();
    }
}

RunningDigest::~RunningDigest()
{
    EVP_MD_CTX_free(context_->context);
}

void RunningDigest::update(std::string_view bytes)
{
    if (EVP_DigestUpdate(context_->context, bytes.data(), bytes.size()) != 1) {
        throw std::bad_alloc();
    }
}

std::string RunningDigest::hex() const
{
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    const bool done = copy != nullptr && EVP_MD_CTX_copy_ex(copy, context_->context) == 1 &&
        EVP_DigestFinal_ex(copy, digest.data(), &length) == 1;
    EVP_MD_CTX_free(copy);
    if (!done) {
        throw std::bad_alloc();
    }
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: byte 0xA7 becomes a, then 7.
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0F]);
    }
    return text;
}

} // namespace cvii::recovery_reader
