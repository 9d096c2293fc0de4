// The download's digest, the free space of a volume, and one free-space measurement with its sentence for the user;
// also the reader of the install-space line the apply run relays ("CVII install space: <available> <needed>").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace cvii::updater {

// The SHA-256 of the file at `path` as 64 lower-case hex digits, read in chunks. Errors: the file's own (POSIX).
Result<std::string> updateSHA256(const std::filesystem::path& path);

// The bytes an unprivileged writer may still use on the volume that holds `path` (f_bavail × f_frsize); nothing
// when the volume cannot be asked.
std::optional<std::int64_t> updateAvailableSpace(const std::filesystem::path& path);

// `bytes` in decimal units (1 kB = 1,000 bytes): "999 bytes", "12 kB", "1.5 GB".
std::string formatUpdateBytes(std::int64_t bytes);

class UpdateSpace {
public:
    UpdateSpace(std::int64_t available, std::int64_t needed, std::string purpose);

    // The measurement an install-space line reports, with the purpose "to install and prepare rollback"; nothing
    // for any other line.
    static std::optional<UpdateSpace> fromInstallReport(std::string_view line);

    std::int64_t available() const { return available_; }
    std::int64_t needed() const { return needed_; }
    const std::string& purpose() const { return purpose_; }

    bool fits() const { return available_ >= needed_; }
    // "Mac storage: 1.5 GB available · 2 GB needed for the download"
    std::string description() const;

private:
    std::int64_t available_;
    std::int64_t needed_;
    std::string purpose_;
};

} // namespace cvii::updater
