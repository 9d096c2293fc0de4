// The user's settings for one application domain: a small JSON object in the user's configuration folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/JsonFwd.h"
#include "common/Result.h"

namespace cvii::platform {

// One JSON object file per domain. Every read goes to the file (so another process's change is seen at once);
// every change reads the file, changes one key and replaces the file atomically (mode 0600). A missing,
// unreadable, oversized or invalid file reads as empty. Two processes changing the same domain at the same
// moment can lose one of the two changes (the later replacement wins). Use from one thread at a time.
class UserDefaults {
public:
    // The largest file read or written.
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    // "<config>/corvane/<domain>.json", where <config> is $XDG_CONFIG_HOME when it is set and absolute, else
    // ".config" in the home folder. Errors, domain "POSIX": EINVAL when `domain` is not a plain file name
    // (empty, ".", "..", or holding "/" or a NUL), ENOENT when no home folder is known.
    static Result<std::filesystem::path> fileForDomain(std::string_view domain);
    // The store of `domain` at fileForDomain(domain).
    static Result<UserDefaults> forDomain(std::string_view domain);

    // A store kept in `file` (absolute).
    explicit UserDefaults(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Every key and value; an empty object when the file is missing or unusable.
    Json values() const;
    // The value of `key`; nullopt when it is not set.
    std::optional<Json> value(std::string_view key) const;

    // Sets `key` to `value`, creating the file's folders (mode 0700) when missing. Errors: domain "POSIX" from
    // making the folder or writing the file (EFBIG when the result would exceed kMaxFileBytes, which would make
    // it unreadable); domain "JSON" code 3 for a string that is not valid UTF-8. The file is unchanged then.
    Status set(std::string_view key, Json value);
    // The bytes stored under `key` as data: a JSON string of their standard base64 form (with padding). Nothing
    // when the key is not set, holds another JSON type, or is not such base64 text.
    std::optional<std::string> data(std::string_view key) const;
    // Stores `bytes` under `key` as data (see data()). Errors as for set().
    Status setData(std::string_view key, std::string_view bytes);

    // Removes `key`. Removing a key that is not set changes nothing and succeeds. Errors as for set().
    Status remove(std::string_view key);

private:
    Status store(const Json& values) const;

    std::filesystem::path file_;
};

} // namespace cvii::platform
