// fuzz_poster_vault_request: poster_vault's request reader and token rules on untrusted bytes (standard input
// comes from the engine). Besides "never crashes", it checks for every input:
//   - a request is read only from a JSON object of at most 8192 bytes with one of the three actions;
//   - the token rule agrees with a plain restatement of it (length 40 to 2048, the 65-character alphabet);
//   - the UTF-8 check agrees with the JSON writer, which refuses exactly the ill-formed strings.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "common/Json.h"
#include "tools/poster_vault/PosterVault.h"

namespace {

bool tokenByRule(std::string_view token)
{
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
    return token.size() >= 40 && token.size() <= 2048 && token.find_first_not_of(kAlphabet) == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    namespace vault = cvii::poster_vault;

    FUZZ_CHECK(vault::isValidToken(input) == tokenByRule(input));
    const bool utf8 = vault::isUtf8(input);
    FUZZ_CHECK(utf8 == cvii::writeJson(cvii::Json(std::string(input))).has_value());

    const auto request = vault::parseRequest(input);
    if (!request) {
        return utf8 ? 0 : -1;
    }
    FUZZ_CHECK(size <= 8192);
    const auto object = cvii::parseJsonObject(input);
    FUZZ_CHECK(object.has_value());
    const auto action = cvii::getString(*object, "action");
    FUZZ_CHECK(action == "get" || action == "set" || action == "delete");
    FUZZ_CHECK((request->action == vault::Action::Get) == (action == "get"));
    FUZZ_CHECK(request->token == cvii::getString(*object, "token"));
    if (request->token) {
        FUZZ_CHECK(vault::isValidToken(*request->token) == tokenByRule(*request->token));
    }
    return 0;
}
