/*
 * Puts the session token into the two forms in which it travels, a cookie and a bearer header,
 * both behind the same byte check.
 */
#include "main/shell/EngineSession.h"

#include "main/shell/EnginePages.h"

namespace cvii::shell {

namespace {

bool isCookieOctet(char byte)
{
    // Read as unsigned, a byte of a non-ASCII character such as 0xC3 is 195, above 0x7E, and is
    // refused.
    const auto code = static_cast<unsigned char>(byte);
    return code >= 0x21 && code <= 0x7E && byte != '"' && byte != ',' && byte != ';' && byte != '\\';
}

} // namespace

bool isSendableSessionToken(std::string_view token)
{
    for (char byte : token) {
        if (!isCookieOctet(byte)) {
            return false;
        }
    }
    return true;
}

std::optional<HttpCookie> localSessionCookie(std::string_view token)
{
    if (!isSendableSessionToken(token)) {
        return std::nullopt;
    }
    HttpCookie cookie;
    cookie.domain = std::string(kEngineHost);
    cookie.path = "/";
    cookie.name = "CVII_SESSION";
    cookie.value = std::string(token);
    cookie.httpOnly = true;
    cookie.sameSite = "Strict";
    return cookie;
}

HttpRequest dashboardRequest(std::string_view url, const std::optional<std::string>& token)
{
    HttpRequest request;
    request.url = std::string(url);
    request.timeout = std::chrono::seconds(60);
    request.cachePolicy = CachePolicy::ProtocolDefault;
    // An unsendable token is left out without an error; EnginePages::load notices it earlier, by
    // the missing cookie, and refuses.
    if (token && isSendableSessionToken(*token)) {
        request.headers.push_back({"Authorization", "Bearer " + *token});
    }
    return request;
}

} // namespace cvii::shell
