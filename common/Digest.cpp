/*
 * Hashes bytes with SHA-256 through OpenSSL's EVP interface, writes digests as hexadecimal text
 * and makes random UUID text. A Sha256 owns one context that is ready for input from construction
 * on, and finish() makes it ready again, so callers need no separate start. The one-shot functions
 * and the file reader are built on that class.
 */
#include "common/Digest.h"

#include <array>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "common/UniqueFd.h"

namespace cvii {

namespace {

// OpenSSL fails these calls only when it cannot allocate (or the library is broken); treat both as out of memory.
void check(int openSslResult)
{
    if (openSslResult != 1) {
        throw std::bad_alloc();
    }
}

} // namespace

// Copying is deleted because two owners would free the same OpenSSL context.
struct Sha256::Context {
    Context()
        : md(EVP_MD_CTX_new())
    {
        if (md == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~Context() { EVP_MD_CTX_free(md); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    EVP_MD_CTX* md;
};

Sha256::Sha256()
    : context_(std::make_unique<Context>())
{
    check(EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr));
}

// Defined here, where Context is complete: unique_ptr cannot delete a type that is only declared.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes)
{
    // An empty view may hold a null pointer, and adding no bytes leaves the digest as it was.
    if (!bytes.empty()) {
        check(EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()));
    }
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->md, digest.data(), &length));
    // Start over, so the object can hash the next message.
    check(EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr));
    return digest;
}

Sha256Digest Sha256::current() const
{
    // Finalises a copy of the running state.
    const Context copy;
    // Finalising context_ itself would end the running hash. The const on copy covers the pointer
    // only, so OpenSSL can still write to what it points to.
    check(EVP_MD_CTX_copy_ex(copy.md, context_->md));
    Sha256Digest digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(copy.md, digest.data(), &length));
    return digest;
}

Sha256Digest sha256(std::string_view bytes)
{
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string hexText(const Sha256Digest& digest)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // High half first: 0xA7 gives index 10, "a", then index 7, "7".
        text += kHex[byte >> 4U];
        text += kHex[byte & 0xFU];
    }
    return text;
}

std::string sha256Hex(std::string_view bytes)
{
    return hexText(sha256(bytes));
}

Result<std::string> sha256HexOfFile(const std::filesystem::path& path)
{
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    UniqueFd fd(raw);
    if (!fd.valid()) {
        return posixError(errno, "cannot open " + path.string());
    }
    Sha256 hasher;
    std::array<char, 64 * 1024> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return posixError(errno, "cannot read " + path.string());
        }
        // Only zero means the end; a short read is hashed and the loop reads on.
        if (got == 0) {
            break;
        }
        hasher.update(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
    return hexText(hasher.finish());
}

std::string newUuidText()
{
    uuid_t uuid{};
    uuid_generate_random(uuid);
    // Room for 36 characters and the terminating NUL, which the returned string leaves out.
    std::array<char, 37> text{};
    uuid_unparse_upper(uuid, text.data());
    return std::string(text.data(), 36);
}

} // namespace cvii
