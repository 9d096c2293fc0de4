// What the RecoveryReader tests stand on: read-only ext4 volumes on loop devices (as root), block nodes made with
// mknod in a drive world's "dev" folder, the world file, and the engine's side of the socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/Json.h"
#include "common/Process.h"
#include "common/UniqueFd.h"
#include "tests/support/Sandbox.h"

namespace cvii::test {

// Whether this process may make loop devices, block nodes and mounts (tests run as root).
bool runsAsRoot();

// An ext4 image made from the files of a folder, attached read-only to a loop device and, when asked, mounted
// read-only. The destructor unmounts and detaches.
class LoopVolume {
public:
    // nullptr (with the test failed) when a step fails.
    static std::unique_ptr<LoopVolume> make(
        const std::filesystem::path& tree,
        const std::filesystem::path& image,
        unsigned megabytes,
        const std::optional<std::filesystem::path>& mountPoint);
    ~LoopVolume();
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    const std::filesystem::path& device() const { return device_; }
    dev_t number() const { return number_; }
    const std::filesystem::path& image() const { return image_; }

private:
    LoopVolume() = default;
    std::filesystem::path image_;
    std::filesystem::path device_;
    dev_t number_ = 0;
    std::optional<std::filesystem::path> mountPoint_;
};

// Makes a block node at `path` for device `number`.
void makeBlockNode(const std::filesystem::path& path, dev_t number);

// Writes a drive world at "world.json" of the sandbox with its "dev" folder and `drives` (JSON text).
std::filesystem::path writeDriveWorld(const Sandbox& sandbox, const std::string& drives);

// The bytes from `offset` of the file at `path`, `count` of them.
std::string readBytes(const std::filesystem::path& path, std::uint64_t offset, std::size_t count);

// Splits `bytes` at line feeds into parsed JSON objects (a line that does not parse fails the test).
std::vector<Json> jsonLines(std::string_view bytes);

// What the engine got from one run of the tool.
struct EngineExchange {
    bool connected = false; // the tool connected
    std::string received; // every byte the tool sent, in order
    std::vector<UniqueFd> descriptors; // every descriptor that came with them
    int status = -1; // the tool's exit status
};

// The engine's side: a runtime folder in the sandbox's home with its "recovery-access" folder, reached through a
// short link in the temporary folder (a socket address holds 103 bytes), a listening socket there, and the built
// tool started against it.
class EngineHarness {
public:
    explicit EngineHarness(const Sandbox& sandbox);
    ~EngineHarness();
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    const std::filesystem::path& runtime() const { return runtime_; }
    // `name` in "recovery-access", spelled through the short link.
    std::filesystem::path socketPath(std::string_view name = "engine.sock") const;
    // The short link's folder (resolves to "recovery-access").
    const std::filesystem::path& access() const { return access_; }

    // Binds a socket at `path` (as this user) and listens on it, as `listenAs` when given.
    void listen(const std::filesystem::path& path, std::optional<uid_t> listenAs = std::nullopt);

    // Starts the tool with `arguments` and `environment` (added to HOME, PATH and LC_ALL), accepts its connection,
    // sends `request` unless it is empty, runs `during` on the connection, then reads until the tool closes it and
    // waits for the tool.
    EngineExchange run(
        const std::vector<std::string>& arguments,
        const std::string& request,
        const std::vector<std::string>& environment = {},
        const std::function<void(int socket, EngineExchange&)>& during = {});

    // Reads from `socket` into `exchange` until `text` has arrived (or 20 s pass); answers whether it did.
    static bool receiveUntil(int socket, EngineExchange& exchange, std::string_view text);
    // Starts `program` (given the tool's path first, then its arguments) in place of the tool, for a wrapper
    // that changes what the tool inherits.
    void startThrough(const std::filesystem::path& program) { wrapper_ = program; }
    // The tool's process id while it runs.
    pid_t toolPid() const { return toolPid_; }

private:
    const Sandbox& sandbox_;
    std::filesystem::path runtime_;
    std::filesystem::path linkFolder_; // in the temporary folder, removed afterwards
    std::filesystem::path access_;
    UniqueFd listener_;
    pid_t toolPid_ = -1;
    std::optional<std::filesystem::path> wrapper_;
};

} // namespace cvii::test
