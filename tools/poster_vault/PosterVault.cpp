/*
 * Turns one request on standard input into one keyring operation and one exit status. serve()
 * reads bounded input, parses it and picks get(), set() or remove(), which work on the same fixed
 * service and account and hand back a ToolOutcome instead of printing. Only run() prints, once,
 * after the work is over. The keyring's own error descriptions are dropped on the way, so a caller
 * sees just the fixed sentences below.
 */
#include "tools/poster_vault/PosterVault.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <istream>
#include <utility>

#include "common/Json.h"
#include "common/Utf8.h"
#include "tools/poster_vault/Keyring.h"

namespace cvii::poster_vault {

namespace {

constexpr std::size_t kMaxRequestBytes = 8192;
constexpr std::size_t kMinTokenBytes = 40;
constexpr std::size_t kMaxTokenBytes = 2048;

constexpr std::string_view kService = "local.welk.corvane-ii.tmdb";
constexpr std::string_view kAccount = "read-access-token";
constexpr std::string_view kLabel = "Corvane II Movie Posters";

constexpr std::string_view kInvalidRequest = "The movie poster connection request is invalid.";
constexpr std::string_view kInvalidToken = "The movie poster connection token is invalid.";
constexpr std::string_view kReadFailed = "The movie poster connection could not be read from Keychain.";
constexpr std::string_view kSaveFailed = "The movie poster connection could not be saved in Keychain.";
constexpr std::string_view kRemoveFailed = "The movie poster connection could not be removed from Keychain.";

// Both views point at string literals, so the query stays valid for the whole process.
constexpr ItemQuery kQuery{kService, kAccount};

ToolOutcome fail(std::string_view message, ExitStatus status = ExitStatus::KeyringFailed)
{
    return ToolOutcome{static_cast<int>(status), "", std::string(message) + '\n'};
}

// Says nothing on standard error whatever the status, so NoItem and run()'s catch use it too.
ToolOutcome done(ExitStatus status = ExitStatus::Done, std::string out = {})
{
    return ToolOutcome{static_cast<int>(status), std::move(out), ""};
}

// Everything on standard input, or nullopt once it holds more than kMaxRequestBytes: at most one byte beyond the
// limit is ever read.
std::optional<std::string> readInput(std::istream& in)
{
    std::string input;
    std::array<char, 4096> chunk{};
    while (input.size() <= kMaxRequestBytes) {
        // The extra byte tells a full request from an oversized one: after two reads of 4096 the
        // size is 8192, so a third read asks for 1 byte, and getting it makes 8193, which is
        // refused below.
        const std::size_t wanted = std::min(chunk.size(), kMaxRequestBytes + 1 - input.size());
        in.read(chunk.data(), static_cast<std::streamsize>(wanted));
        const auto got = static_cast<std::size_t>(in.gcount());
        input.append(chunk.data(), got);
        // A short read means the stream ended or failed; what came before it is still parsed.
        if (got < wanted) {
            break;
        }
    }
    if (input.size() > kMaxRequestBytes) {
        return std::nullopt;
    }
    return input;
}

// Plain ranges do not depend on the locale, and bytes outside ASCII fail whether char is signed or
// not.
bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-';
}

ToolOutcome get()
{
    auto data = copyItemData(kQuery);
    if (!data) {
        return fail(kReadFailed);
    }
    // The outer Result tells whether the keyring answered, the inner optional whether there is an
    // item.
    if (!*data) {
        return done(ExitStatus::NoItem);
    }
    const std::string& token = **data;
    // An unusable stored value is a failed read, not a missing item: status 1 rather than 3. The
    // stricter rules of isValidToken are not applied to what is already stored.
    if (token.empty() || !isUtf8(token)) {
        return fail(kReadFailed);
    }
    return done(ExitStatus::Done, token + '\n');
}

ToolOutcome set(const Request& request)
{
    if (!request.token || !isValidToken(*request.token)) {
        return fail(kInvalidToken, ExitStatus::InvalidRequest);
    }
    // Updating comes first, and only a clear "no such item" leads to an add; an error must not, or
    // a second item could appear beside one that could not be seen.
    auto updated = updateItemData(kQuery, *request.token);
    if (!updated) {
        return fail(kSaveFailed);
    }
    // The label is given only to a new item: an existing one keeps whatever label it has.
    if (!*updated && !addItem(kQuery, kLabel, *request.token)) {
        return fail(kSaveFailed);
    }
    return done();
}

ToolOutcome remove()
{
    if (!deleteItems(kQuery)) {
        return fail(kRemoveFailed);
    }
    return done();
}

} // namespace

std::optional<Request> parseRequest(std::string_view input)
{
    // readInput already keeps to this limit; the check here covers direct callers.
    if (input.size() > kMaxRequestBytes) {
        return std::nullopt;
    }
    auto object = parseJsonObject(input);
    if (!object) {
        return std::nullopt;
    }
    const auto action = getString(*object, "action");
    Request request;
    if (action == "get") {
        request.action = Action::Get;
    } else if (action == "set") {
        request.action = Action::Set;
    } else if (action == "delete") {
        request.action = Action::Delete;
    } else {
        return std::nullopt;
    }
    // Not judged here: a malformed token beside "get" or "delete" does no harm, and set() checks
    // its own.
    request.token = getString(*object, "token");
    return request;
}

bool isValidToken(std::string_view token)
{
    if (token.size() < kMinTokenBytes || token.size() > kMaxTokenBytes) {
        return false;
    }
    for (const char c : token) {
        if (!isTokenCharacter(c)) {
            return false;
        }
    }
    return true;
}

bool isUtf8(std::string_view bytes)
{
    return isValidUtf8(bytes);
}

namespace {

ToolOutcome serve(std::istream& in)
{
    const auto input = readInput(in);
    const auto request = input ? parseRequest(*input) : std::nullopt;
    if (!request) {
        return fail(kInvalidRequest, ExitStatus::InvalidRequest);
    }
    switch (request->action) {
    case Action::Get:
        return get();
    case Action::Set:
        return set(*request);
    case Action::Delete:
        return remove();
    }
    return fail(kInvalidRequest, ExitStatus::InvalidRequest);
}

} // namespace

int run(Streams& streams)
{
    ToolOutcome outcome;
    try {
        outcome = serve(streams.in);
    } catch (...) {
        // Ends with status 1 and no text at all, so nothing an exception carries can reach the
        // output.
        outcome = done(ExitStatus::KeyringFailed);
    }
    // A token that cannot be handed over whole was not read: status 1, and the token is said nowhere else.
    return printOutcome(outcome, streams, UnwrittenResult{static_cast<int>(ExitStatus::KeyringFailed), ""});
}

} // namespace cvii::poster_vault
