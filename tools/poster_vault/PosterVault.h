// poster_vault: keeps the movie-poster service's read-access token in the user's keyring for the capture engine.
//
// Standard input holds one JSON object of at most 8192 bytes: {"action": "get" | "set" | "delete"} and, for
// "set", {"token": "..."}; other keys are ignored. "get" prints the stored token and a line feed; "set" and
// "delete" print nothing. Refusals and failures are one sentence and a line feed on standard error. The token
// never appears anywhere else: not in an error, not in a log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Streams.h"

namespace cvii::poster_vault {

enum class ExitStatus : int {
    Done = 0,
    KeyringFailed = 1,
    InvalidRequest = 2,
    NoItem = 3,
};

enum class Action {
    Get,
    Set,
    Delete,
};

struct Request {
    Action action = Action::Get;
    std::optional<std::string> token; // "token" when it is a JSON string, whatever the action
};

// The request in `input`, or nullopt when it is not a valid request: more than 8192 bytes, not a JSON object,
// or no "action" that is one of the three words.
std::optional<Request> parseRequest(std::string_view input);

// True for 40 to 2048 bytes, each one of "A"-"Z", "a"-"z", "0"-"9", ".", "_" and "-".
bool isValidToken(std::string_view token);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(std::string_view bytes);

// Reads the request from standard input, carries it out on the keyring, prints the outcome and returns the exit
// status. A token that cannot be written whole to standard output is status 1.
int run(Streams& streams);

} // namespace cvii::poster_vault
