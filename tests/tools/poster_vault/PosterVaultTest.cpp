// Runs against a real gnome-keyring-daemon on a private session bus: ctest starts every test through
// with-keyring.sh, so each one gets a fresh, unlocked, throwaway keyring.
#include "tools/poster_vault/PosterVault.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Process.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/poster_vault/KeyringProbe.h"

namespace cvii::poster_vault {
namespace {

using test::lockDefaultKeyring;
using test::plantPosterItem;
using test::storedPosterItems;

// Exactly 40 bytes, the shortest length the tool accepts, and it includes the dot, the underscore
// and the hyphen, the three accepted characters that are neither letters nor digits.
const std::string kToken40 = "abcdefghij.ABCDEFGHIJ_0123456789-klmnopq";

// The token is pasted in without JSON escaping, so this suits only tokens that need none. Cases
// with escapes, other JSON types or no token at all write their request out by hand.
std::string setRequest(const std::string& token)
{
    return R"({"action":"set","token":")" + token + R"("})";
}

// Every test reaches the keyring on two paths: requests go through `vault` or `vaultBinary`, and
// the KeyringProbe functions look at or change the same keyring without the tool. That way a fault
// in the tool's own reading cannot hide a fault in its storing.
class PosterVaultTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing is stored or
    // deleted when the variable is absent.
    void SetUp() override
    {
        // Outside the wrapper these tests would change the user's own keyring.
        if (std::getenv("CVII_TEST_KEYRING") == nullptr) { // NOLINT(concurrency-mt-unsafe)
            GTEST_FAIL() << "run through tests/tools/poster_vault/with-keyring.sh";
        }
    }

    // Calls the tool's `run` inside the test process, which therefore uses the session bus of the
    // test's own environment. Being static, it can be passed as a plain function to the shared
    // expectations.
    static cvii::test::ToolResult vault(const std::string& input)
    {
        return cvii::test::runInProcess([](Streams& streams) { return run(streams); }, input);
    }

    // The built tool with `input` on standard input, in this test's session and keyring.
    static cvii::test::ToolResult vaultBinary(const std::string& input, const std::string& busAddress = {})
    {
        // The child gets a list built from nothing instead of the whole environment of the test. A
        // variable that is unset here is left out of the list, not passed as an empty string.
        std::vector<std::string> environment;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            if (const char* value = std::getenv(name)) { // NOLINT(concurrency-mt-unsafe)
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        const char* sessionBus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); // NOLINT(concurrency-mt-unsafe)
        // An address given by the caller replaces the session's own, so exactly one bus address is
        // passed. If neither exists the variable is left out.
        if (!busAddress.empty()) {
            environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
        } else if (sessionBus != nullptr) {
            environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + sessionBus);
        }
        return cvii::test::runBinary(CVII_POSTER_VAULT_BIN, {}, environment, std::nullopt, input);
    }
};

// Stores the 40-character token and reads it back, through `vault` (in process or the built tool).
void expectStoreThenRead(const std::function<cvii::test::ToolResult(const std::string&)>& vault)
{
    const auto stored = vault(setRequest(kToken40));
    EXPECT_EQ(stored.status, 0);
    // Joining both streams and comparing with the empty string checks in one step that nothing was
    // written to either. The same form is used for the other silent outcomes below.
    EXPECT_EQ(stored.out + stored.err, "");

    const auto read = vault(R"({"action":"get"})");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, kToken40 + "\n");
    EXPECT_EQ(read.err, "");
}

TEST_F(PosterVaultTest, StoresReadsAndDeletesTheToken)
{
    // The keyring is fresh, so the single item found afterwards can only come from this store.
    expectStoreThenRead(vault);

    // One generic-password item with the service, account and label, holding the token's bytes.
    const auto items = storedPosterItems();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].label, "Corvane II Movie Posters");
    EXPECT_EQ(items[0].data, kToken40);

    const auto removed = vault(R"({"action":"delete"})");
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out + removed.err, "");
    EXPECT_TRUE(storedPosterItems().empty());

    // Status 3 means that no item exists. It comes without a sentence, which sets it apart from
    // status 1, a failure with a sentence, and status 2, a refused request.
    const auto missing = vault(R"({"action":"get"})");
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.out + missing.err, "");
}

// The item is found, but the output takes only 20 bytes. The token is thus cut after
// "abcdefghij.ABCDEFGHI", and the status has to be 1, because with 0 a caller would take the
// fragment for the whole token.
TEST_F(PosterVaultTest, ATokenThatCannotBeHandedOverWholeIsAFailure)
{
    ASSERT_EQ(vault(setRequest(kToken40)).status, 0);
    const auto cut = cvii::test::runInProcessWithFailingOutput(
        [](Streams& streams) { return run(streams); }, 20, R"({"action":"get"})");
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, kToken40.substr(0, 20));
    EXPECT_EQ(cut.err, "");
    // The item stays as it was.
    EXPECT_EQ(vault(R"({"action":"get"})").out, kToken40 + "\n");
}

TEST_F(PosterVaultTest, StoringAgainReplacesTheDataAndKeepsTheItemsLabel)
{
    // The planted label differs from the one the tool gives to new items. If the tool deleted and
    // recreated the item, the label would change, and if it added a second item, the count would
    // be 2.
    plantPosterItem("Renamed by the user", "old-token");
    const std::string newer(64, 'Z');

    const auto stored = vault(setRequest(newer));

    EXPECT_EQ(stored.status, 0);
    EXPECT_EQ(stored.out + stored.err, "");
    const auto items = storedPosterItems();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].label, "Renamed by the user");
    EXPECT_EQ(items[0].data, newer);

    // A second replacement, now of data the tool wrote itself, must also leave one item. It goes
    // from 64 bytes back to 40, so leftovers of the longer token would show in the read.
    const auto again = vault(setRequest(kToken40));
    EXPECT_EQ(again.status, 0);
    ASSERT_EQ(storedPosterItems().size(), 1U);
    EXPECT_EQ(vault(R"({"action":"get"})").out, kToken40 + "\n");
}

TEST_F(PosterVaultTest, DeleteWithNothingStoredSucceedsSilently)
{
    // The 7-character token would be refused with "set". Here it must make no difference, because
    // "delete" does not check a token that comes along.
    const auto removed = vault(R"({"action":"delete","token":"ignored"})");
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out + removed.err, "");
}

TEST_F(PosterVaultTest, TokenLengthIsBoundedAt40And2048Bytes)
{
    struct Case {
        const char* name;
        std::size_t length;
        int status;
    };
    // The cases share one keyring. 39 is refused while it is empty, 40 creates the item, 2048
    // replaces it, and 2049 is refused, so each accepted length is read back before the next
    // request.
    for (const Case& c : {Case{"39", 39, 2}, Case{"40", 40, 0}, Case{"2048", 2048, 0}, Case{"2049", 2049, 2}}) {
        SCOPED_TRACE(c.name);
        const std::string token(c.length, 'k');
        const auto result = vault(setRequest(token));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        if (c.status == 0) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(vault(R"({"action":"get"})").out, token + "\n");
        } else {
            EXPECT_EQ(result.err, "The movie poster connection token is invalid.\n");
        }
    }
}

TEST_F(PosterVaultTest, TokensOutsideTheAlphabetOrNotStringsAreRefusedAndNothingIsStored)
{
    // The base alone is a valid token of 40 bytes. With one more character appended the length
    // stays inside 40 to 2048, so only the alphabet can be the reason for the refusal.
    const std::string base(40, 'a');
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"blank", R"({"action":"set","token":")" + base + R"( "})"},
        {"plus", R"({"action":"set","token":")" + base + R"(+"})"},
        {"slash", R"({"action":"set","token":")" + base + R"(/"})"},
        {"equals", R"({"action":"set","token":")" + base + R"(="})"},
        {"non-ASCII letter", R"({"action":"set","token":")" + base + "\xC3\xA9\"}"},
        {"escaped NUL", R"({"action":"set","token":")" + base + R"(\u0000"})"},
        {"line feed", R"({"action":"set","token":")" + base + R"(\n"})"},
        {"missing", R"({"action":"set"})"},
        {"number", R"({"action":"set","token":1234567890123456789012345678901234567890})"},
        {"array", R"({"action":"set","token":[")" + base + R"("]})"},
        {"null", R"({"action":"set","token":null})"},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        const auto result = vault(input);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "The movie poster connection token is invalid.\n");
    }
    EXPECT_TRUE(storedPosterItems().empty());

    // Every character of the alphabet, all 65 of them, is accepted.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
    EXPECT_EQ(vault(setRequest(alphabet)).status, 0);
    EXPECT_EQ(vault(R"({"action":"get"})").out, alphabet + "\n");
}

TEST_F(PosterVaultTest, InvalidRequestsAreRefusedBeforeTheKeyringIsTouched)
{
    // The planted item is the witness: the oversized request is a "delete", so if it were carried
    // out the item would be gone when it is counted after the loop.
    plantPosterItem("Corvane II Movie Posters", kToken40);
    // 8193 bytes of otherwise valid JSON: the padding is blanks before the closing brace.
    const std::string prefix = R"({"action":"delete")";
    // The prefix has 18 bytes and the closing brace 1, which leaves 8174 blanks for 8193 bytes.
    // The accepted request further down has 8173 blanks for 8192, so the two differ by a single
    // blank.
    const std::string oversized = prefix + std::string(8193 - prefix.size() - 1, ' ') + "}";
    ASSERT_EQ(oversized.size(), 8193U);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "action=get"},
        {"broken JSON", R"({"action":"get")"},
        {"array", R"(["get"])"},
        {"string", R"("get")"},
        {"no action", R"({"token":"x"})"},
        {"action not a string", R"({"action":1})"},
        {"action in capitals", R"({"action":"GET"})"},
        {"unknown action", R"({"action":"remove"})"},
        {"trailing text", R"({"action":"get"} x)"},
        {"8193 bytes", oversized},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        const auto result = vault(input);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "The movie poster connection request is invalid.\n");
    }
    ASSERT_EQ(storedPosterItems().size(), 1U);

    // Exactly 8192 bytes is still a request.
    const std::string largest = prefix + std::string(8192 - prefix.size() - 1, ' ') + "}";
    const auto removed = vault(largest);
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(storedPosterItems().empty());
}

// Reading is more lenient than storing: data put there by something else is handed over even if
// "set" would refuse it for its length, its blanks or its accented letter. Empty data and invalid
// UTF-8 are failures with status 1, not the "no item" status 3.
TEST_F(PosterVaultTest, GetWritesBackAnyNonEmptyUtf8TextButNotEmptyOrBrokenData)
{
    struct Case {
        const char* name;
        std::string stored;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"short text with blanks", "short token é", 0, "short token é\n", ""},
        {"empty", "", 1, "", "The movie poster connection could not be read from Keychain.\n"},
        {"not UTF-8", "token\xFF\xFE", 1, "", "The movie poster connection could not be read from Keychain.\n"},
        {"encoded surrogate", "\xED\xA0\x80", 1, "", "The movie poster connection could not be read from Keychain.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the item of the case before, so that "get" can find only the one planted next.
        // In the first round there is nothing to remove, and "delete" still answers 0.
        ASSERT_EQ(vault(R"({"action":"delete"})").status, 0);
        plantPosterItem("Corvane II Movie Posters", c.stored);
        // A valid token in a "get" request is ignored: the output must be the stored data, not
        // this token.
        const auto result = vault(R"({"action":"get","token":")" + kToken40 + R"("})");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// Every action fails with its own sentence, and nothing reads as "no item".
void expectEveryActionFails(const std::function<cvii::test::ToolResult(const std::string&)>& vault)
{
    const auto read = vault(R"({"action":"get"})");
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.out, "");
    EXPECT_EQ(read.err, "The movie poster connection could not be read from Keychain.\n");

    // Fifty letters make a valid token, so the request gets past the checks that answer 2 and the
    // failure comes from the keyring.
    const auto stored = vault(setRequest(std::string(50, 'n')));
    EXPECT_EQ(stored.status, 1);
    EXPECT_EQ(stored.out, "");
    EXPECT_EQ(stored.err, "The movie poster connection could not be saved in Keychain.\n");

    const auto removed = vault(R"({"action":"delete"})");
    EXPECT_EQ(removed.status, 1);
    EXPECT_EQ(removed.out, "");
    EXPECT_EQ(removed.err, "The movie poster connection could not be removed from Keychain.\n");
}

TEST_F(PosterVaultTest, ALockedKeyringHoldingTheItemIsAFailureAndTheItemStays)
{
    ASSERT_EQ(vault(setRequest(kToken40)).status, 0);
    lockDefaultKeyring();
    // A fatal assertion inside a helper returns only from that helper. Without this check the test
    // would go on with a keyring that may still be unlocked.
    ASSERT_FALSE(HasFatalFailure());

    expectEveryActionFails(vault);

    const auto items = storedPosterItems();
    ASSERT_EQ(items.size(), 1U);
    // The data of a locked item cannot be read back, so the count and the locked flag are what
    // shows that the item survived the failed "delete".
    EXPECT_TRUE(items[0].locked);
}

TEST_F(PosterVaultTest, ALockedKeyringWithNothingStoredIsAFailureNotNoItem)
{
    lockDefaultKeyring();
    ASSERT_FALSE(HasFatalFailure());

    // With an unlocked, empty keyring "get" would answer 3 and "delete" 0. Locked, both must
    // answer 1, because the caller would otherwise believe that no token is stored.
    expectEveryActionFails(vault);

    EXPECT_TRUE(storedPosterItems().empty());
}

TEST_F(PosterVaultTest, TheBuiltToolWritesExactBytes)
{
    // The lambda is needed because `vaultBinary` has two parameters, and a default argument is not
    // part of a function's type.
    expectStoreThenRead([](const std::string& input) { return vaultBinary(input); });

    const auto badToken = vaultBinary(setRequest("short"));
    EXPECT_EQ(badToken.status, 2);
    EXPECT_EQ(badToken.out, "");
    EXPECT_EQ(badToken.err, "The movie poster connection token is invalid.\n");

    const auto badRequest = vaultBinary("{}");
    EXPECT_EQ(badRequest.status, 2);
    EXPECT_EQ(badRequest.out, "");
    EXPECT_EQ(badRequest.err, "The movie poster connection request is invalid.\n");

    EXPECT_EQ(vaultBinary(R"({"action":"delete"})").status, 0);
    const auto missing = vaultBinary(R"({"action":"get"})");
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.out + missing.err, "");
}

TEST_F(PosterVaultTest, WithoutASecretServiceEveryActionFailsWithItsSentence)
{
    // Stored in process over the working bus. Only the child processes get the address without a
    // socket, so the probe can still count the item at the end.
    ASSERT_EQ(vault(setRequest(kToken40)).status, 0);
    const auto noBus = [](const std::string& input) {
        return vaultBinary(input, "unix:path=/nonexistent/cvii-no-bus");
    };

    expectEveryActionFails(noBus);

    // The token sent with the failed "set" shows up nowhere.
    const auto stored = noBus(setRequest(kToken40));
    EXPECT_EQ(stored.err.find(kToken40), std::string::npos);
    EXPECT_EQ(storedPosterItems().size(), 1U);
}

} // namespace
} // namespace cvii::poster_vault
