/*
 * Carries one tray command from its arguments to an exit status. run() calls operate(), which
 * answers icon and status requests itself and hands a movement to operateTray() once setup is done
 * and a single connected drive matches the configuration. There the order is fixed: take the
 * control lock, read the position, move if needed, confirm, write the state files, release the
 * lock, and after a close start the agent. The first error ends the sequence and travels back to
 * run(), which prints it and may raise the alert.
 */
#include "drive/Traykey/Traykey.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/Process.h"
#include "common/SerialWord.h"
#include "common/UniqueFd.h"
#include "drive/Traykey/TraykeyIcon.h"

namespace cvii::traykey {

namespace {

using platform::OpticalDrive;

constexpr std::size_t kMaxConfigurationBytes = 1024 * 1024;

constexpr std::string_view kSetupRequired = "Complete CVII setup before operating the tray. No capture has started.";
constexpr std::string_view kNoSelection =
    "Choose a capture drive in Settings → Capture System before operating the tray. No tray has moved.";
constexpr std::string_view kNotConnected =
    "The configured optical drive isn’t connected. Connect and power it on, then try again.";
constexpr std::string_view kSeveralDrives =
    "More than one matching drive is connected. Select a specific capture drive in Settings → Capture System before "
    "using this button.";
constexpr std::string_view kNoControlLock = "Couldn’t access the corvane’s control lock.";
constexpr std::string_view kCaptureRunning =
    "A disc capture is running. Let capture finish or cancel it before opening the tray.";
constexpr std::string_view kNotConfirmed =
    "The drive did not confirm its tray position. Check the tray before trying again.";
constexpr std::string_view kOpenedSentence =
    "Tray open. Corvane armed — insert a disc, then double-click Traykey to close and start.";
constexpr std::string_view kClosedSentence = "Tray closed. Corvane armed — waiting for the disc to be recognized.";
constexpr std::string_view kKickstartFailed =
    "The tray closed, but the automatic corvane service could not be started. The disc has not been ripped yet.";

// Standard output as the run goes: each text is written whole and flushed as soon as it is said, so that the
// result sentence is out before the capture agent's kickstart, which may take seconds.
class ResultOutput {
public:
    explicit ResultOutput(std::ostream& stream)
        : stream_(stream)
    {
    }

    // Flushing before good() is read brings a failure to hand over buffered text into the check.
    // whole_ can only fall to false, so an early failure is remembered even if later text gets
    // through.
    void say(std::string_view text)
    {
        stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
        stream_.flush();
        whole_ = whole_ && stream_.good();
    }

    // Whether everything said was taken.
    bool whole() const { return whole_; }

private:
    std::ostream& stream_;
    bool whole_ = true;
};

Error trayError(std::string_view sentence)
{
    return Error{std::string(kTrayErrorDomain), 1, std::string(sentence)};
}

std::string commandRefused(std::string_view verb)
{
    return "The drive couldn’t " + std::string(verb) +
        " its tray. If a disc is in use by another application, close it and try again.";
}

bool has(const std::vector<std::string>& arguments, std::string_view word)
{
    return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
}

Json readConfiguration(const Environment& environment)
{
    return readJsonObjectFile(environment.root / "config.json", kMaxConfigurationBytes, Links::Follow);
}

// The setting counts both as the boolean true and as the number 1. An empty optional equals
// neither, so it does not ask for setup.
bool setupRequired(const Json& configuration)
{
    return getBool(configuration, "setup_required") == std::optional<bool>(true) ||
        getNumber(configuration, "setup_required") == std::optional<double>(1.0);
}

// The single connected drive that is the capture drive.
Result<OpticalDrive> device(Environment& environment)
{
    const auto selection = configuredCaptureDrive(readConfiguration(environment));
    if (!selection) {
        return trayError(kNoSelection);
    }
    std::optional<OpticalDrive> match;
    int matches = 0;
    // All drives are checked instead of stopping at the first match, since two drives of one model
    // can both contain the configured product; matches then reaches 2 and no tray is moved.
    for (OpticalDrive& drive : environment.drives.drives()) {
        if (matchesCaptureDrive(drive, *selection)) {
            ++matches;
            match = std::move(drive);
        }
    }
    if (matches == 0) {
        return trayError(kNotConnected);
    }
    if (matches > 1) {
        return trayError(kSeveralDrives);
    }
    return std::move(*match);
}

bool trayIsOpen(Environment& environment, const OpticalDrive& drive)
{
    return environment.drives.status(drive.name).trayOpen;
}

// Held from the lock to the end of the run's work on the engine's files; closing the file releases the lock.
Result<UniqueFd> takeControlLock(Environment& environment)
{
    const std::filesystem::path path = environment.root / "watcher.lock";
    int fd = -1;
    do {
        // Non-blocking, so that something other than a file at that path cannot hang the open.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return trayError(kNoControlLock);
    }
    // The descriptor is owned from here on, so an early return closes it; on success ownership
    // passes to the caller, and the lock with it.
    UniqueFd lock(fd);
    const auto firstAttempt = environment.clock.steadyNow();
    // LOCK_NB makes a held lock fail at once, which leaves the waiting to this loop. The limit is
    // tested after the sleep: with 100 ms between attempts and a limit of 1000 ms, attempts fall
    // at about 0, 100 and so on up to 900 ms, and the refusal comes at 1000 ms without another
    // try.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        environment.sleep(environment.timings.lockRetry);
        if (environment.clock.steadyNow() - firstAttempt >= environment.timings.lockLimit) {
            return trayError(kCaptureRunning);
        }
    }
    return lock;
}

// Reports only whether the drive took the command; confirmTray() then reads the position.
// ejectMedia() is a second try, made when openTray() answers false, while closing has no such
// fallback.
Status moveTray(Environment& environment, const OpticalDrive& drive, bool open)
{
    platform::OpticalDrives& drives = environment.drives;
    if (open) {
        if (!drives.openTray(drive.name) && !drives.ejectMedia(drive.name)) {
            return trayError(commandRefused("open"));
        }
    } else if (!drives.closeTray(drive.name)) {
        return trayError(commandRefused("close"));
    }
    return {};
}

Status confirmTray(Environment& environment, const OpticalDrive& drive, bool open)
{
    const auto deadline = environment.clock.steadyNow() + environment.timings.confirmLimit;
    // The position is read before the clock, so even a zero limit gives one reading here. With the
    // default 24 s and 200 ms between readings, the loop sleeps at most about 120 times.
    while (trayIsOpen(environment, drive) != open && environment.clock.steadyNow() < deadline) {
        environment.sleep(environment.timings.confirmPoll);
    }
    // The loop may have ended on the clock, so one last reading decides; a tray that arrives just
    // after the limit check still counts.
    if (trayIsOpen(environment, drive) != open) {
        return trayError(kNotConfirmed);
    }
    return {};
}

Status save(const Environment& environment, const Json& values, std::string_view name)
{
    auto text = writeJson(values, JsonWriteOptions{.indent = 2});
    if (!text) {
        return std::move(text).error();
    }
    return writeFileAtomically(environment.root / name, *text);
}

// Leaves the engine's detection armed: its state files say no disc is known and what the tray did.
Status rearm(const Environment& environment, std::string_view sentence, bool open, ResultOutput& out)
{
    // A failing step returns at once: what came before stays written and what follows is not done.
    // The caller holds the control lock throughout, and the sentence is said only after the last
    // file is saved, so seeing it means that every step here succeeded.
    Json watcherState = Json::object();
    watcherState["fingerprint"] = nullptr;
    watcherState["present"] = false;
    if (auto saved = save(environment, watcherState, "watcher-state.json"); !saved) {
        return saved;
    }
    const std::filesystem::path paused = environment.root / "PAUSED";
    // ENOENT means there was no PAUSED to remove, which is the state wanted here.
    if (::unlink(paused.c_str()) != 0 && errno != ENOENT) {
        return posixError(errno, "cannot remove " + paused.string());
    }
    if (auto written = writeFileAtomically(environment.root / "status.txt", std::string(sentence) + "\n"); !written) {
        return written;
    }
    Json buttonState = Json::object();
    buttonState["armed"] = true;
    buttonState["message"] = std::string(sentence);
    buttonState["time"] = internetTime(environment.clock.wallNow());
    buttonState["tray_open"] = open;
    if (auto saved = save(environment, buttonState, "tray-button-state.json"); !saved) {
        return saved;
    }
    out.say(std::string(sentence) + "\n");
    return {};
}

Status kickstartCaptureAgent(const Environment& environment, const Json& configuration)
{
    // Only the exact text fresh selects the first label; a missing value or another text takes the
    // second.
    const std::string label =
        getString(configuration, "installation") == "fresh" ? "corvanesuite.capture" : "local.welk.corvane-ii";
    platform::AgentCommand kickstart = environment.agents.kickstart(label);
    ProcessSpec spec;
    spec.executable = std::move(kickstart.program);
    spec.arguments = std::move(kickstart.arguments);
    spec.timeLimit = environment.timings.kickstartLimit;
    spec.killGrace = environment.timings.kickstartGrace;
    auto outcome = runProcess(spec);
    // Without an outcome the error of runProcess() is passed on as it is; a command that timed out
    // or failed gets the fixed sentence. The tray's own result has already been said by then.
    if (!outcome) {
        return std::move(outcome).error();
    }
    if (outcome->timedOut || !outcome->succeeded()) {
        return trayError(kKickstartFailed);
    }
    return {};
}

// Steps 6 to 13 of a tray operation: everything that happens under (and just after) the control lock.
Status operateTray(
    const std::vector<std::string>& arguments,
    Environment& environment,
    const Json& configuration,
    const OpticalDrive& drive,
    ResultOutput& out)
{
    auto lock = takeControlLock(environment);
    if (!lock) {
        return std::move(lock).error();
    }
    // Read under the lock, so that a toggle starts from the position found after any wait.
    const bool openNow = trayIsOpen(environment, drive);
    const bool open = has(arguments, "--open") ? true : has(arguments, "--close") ? false : !openNow;
    // A tray already in the wanted position is not moved, but the steps below still run: --close
    // on a closed tray confirms it, writes the state files and kickstarts the agent.
    if (openNow != open) {
        if (auto moved = moveTray(environment, drive, open); !moved) {
            return moved;
        }
    }
    if (auto confirmed = confirmTray(environment, drive, open); !confirmed) {
        return confirmed;
    }
    if (auto armed = rearm(environment, open ? kOpenedSentence : kClosedSentence, open, out); !armed) {
        return armed;
    }
    // Released before the kickstart, which may run to its 10 s limit and would otherwise keep the
    // lock held for that long.
    lock->reset();
    if (!open) {
        return kickstartCaptureAgent(environment, configuration);
    }
    return {};
}

// The run; what it has to say on standard output goes to `out` when it is said, also when a later step fails.
Status operate(const std::vector<std::string>& arguments, Environment& environment, ResultOutput& out)
{
    // Handled before the configuration is read, so the icon can be written with no drive
    // configured or connected. The word after --icon is taken as the path whatever it is.
    const auto icon = std::find(arguments.begin(), arguments.end(), "--icon");
    if (icon != arguments.end() && icon + 1 != arguments.end()) {
        return writeIcon(*(icon + 1));
    }
    const Json configuration = readConfiguration(environment);
    const bool statusOnly = has(arguments, "--status");
    if (setupRequired(configuration) && !statusOnly) {
        return trayError(kSetupRequired);
    }
    auto drive = device(environment);
    if (!drive) {
        return std::move(drive).error();
    }
    // Answered without the control lock, so the position can be read while another process holds
    // it.
    if (statusOnly) {
        out.say(trayIsOpen(environment, *drive) ? "Tray open\n" : "Tray closed\n");
        return {};
    }
    return operateTray(arguments, environment, configuration, *drive, out);
}

} // namespace

std::optional<CaptureDrive> configuredCaptureDrive(const Json& configuration)
{
    const auto trimmed = [&](std::string_view key) {
        const auto value = getString(configuration, key);
        return value ? std::string(trimWhitespace(*value)) : std::string();
    };
    // serial holds a string at this point, which makes the dereference below valid; an empty one
    // is then reset. For example, product Alpha and a serial of spaces give Alpha with no serial,
    // so matching goes by product.
    CaptureDrive selection{trimmed("drive_product"), trimmed("optical_drive_serial")};
    if (selection.serial->empty()) {
        selection.serial.reset();
        if (selection.product.empty()) {
            return std::nullopt;
        }
    }
    return selection;
}

bool matchesCaptureDrive(const OpticalDrive& drive, const CaptureDrive& selection)
{
    // A serial, when present, decides alone and the product is not looked at. The empty-word test
    // keeps a drive without a serial word from matching.
    if (selection.serial) {
        const std::string_view word = lastSerialWord(drive.serialNumber);
        return !word.empty() && word == *selection.serial;
    }
    // An empty product would be found in every string; configuredCaptureDrive() never returns one
    // without a serial.
    return drive.product.find(selection.product) != std::string::npos;
}

std::string internetTime(platform::Clock::WallTime time)
{
    using namespace std::chrono;
    // floor goes to the earlier second on both sides of 1970: 1.9 s after the epoch gives
    // 00:00:01, and half a second before it gives 1969-12-31T23:59:59Z.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss clock(seconds - day);
    std::array<char, 32> text{};
    const int length = std::snprintf(
        text.data(),
        text.size(),
        "%04d-%02u-%02uT%02lld:%02lld:%02lldZ",
        static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()),
        static_cast<long long>(clock.hours().count()),
        static_cast<long long>(clock.minutes().count()),
        static_cast<long long>(clock.seconds().count()));
    return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

int run(const std::vector<std::string>& arguments, Environment& environment, Streams& streams)
{
    ResultOutput out(streams.out);
    Status outcome;
    // Exceptions end here, so that they too are printed and turned into exit status 1 like any
    // other failure.
    try {
        outcome = operate(arguments, environment, out);
    } catch (...) {
        outcome = Error{std::string(kTrayErrorDomain), 1, "The tray could not be operated."};
    }
    const std::string failure = outcome ? std::string() : outcome.error().message;
    int status = printOutcome(
        ToolOutcome{
            static_cast<int>(outcome ? ExitStatus::Done : ExitStatus::Failed),
            std::string(),
            outcome ? std::string() : failure + "\n"},
        streams,
        UnwrittenResult{static_cast<int>(ExitStatus::Failed), ""});
    if (!out.whole()) {
        // Success is never taken without its result.
        status = static_cast<int>(ExitStatus::Failed);
    }
    // The alert comes after the text for standard error. When it cannot be shown, its own error is
    // printed as well and the status is again a failure.
    if (!outcome && !has(arguments, "--quiet") && !has(arguments, "--status") && environment.showAlert) {
        if (Status shown = environment.showAlert(failure); !shown) {
            return printOutcome(
                ToolOutcome{static_cast<int>(ExitStatus::Failed), std::string(), shown.error().message + "\n"},
                streams,
                UnwrittenResult{static_cast<int>(ExitStatus::Failed), ""});
        }
    }
    return status;
}

} // namespace cvii::traykey
