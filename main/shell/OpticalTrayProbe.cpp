/*
 * Finds out whether the selected drive's tray is open by running a helper tool and reading the
 * JSON it prints. A refresh answers at once from the last sample, then may start a job that runs
 * the tool, picks the drive's row and posts the reading back to the main queue. The probe's state
 * is touched only on the main thread; the job works on copies. A generation number ties each run
 * to the selection it was started for, so a late result for another drive is recognised. The
 * observer only reports that some drive changed and leaves the refresh to its callback.
 */
#include "main/shell/OpticalTrayProbe.h"

#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include "common/Process.h"
#include "common/SerialWord.h"

namespace cvii::shell {

namespace {

// Seconds a sample stays fresh, and the least time between the starts of two runs.
constexpr double kFreshFor = 5.0;
constexpr double kStartsApart = 0.5;

// `text` as UTF-16, case-folded; nothing when it is not valid UTF-8.
std::optional<std::u16string> folded(std::string_view text)
{
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) {
        return std::nullopt;
    }
    const auto length = static_cast<int32_t>(text.size());
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so the byte count is room enough; the
    // extra unit is for the terminator.
    std::u16string wide(text.size() + 1, u'\0');
    int32_t wideLength = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wideLength, text.data(), length, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    wide.resize(static_cast<std::size_t>(wideLength));
    // Folding can lengthen a string (ß becomes ss): at most three UTF-16 units for one.
    std::u16string fold(wide.size() * 3 + 1, u'\0');
    const std::string_view language(uloc_getDefault());
    const uint32_t options =
        language.starts_with("tr") || language.starts_with("az") ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    status = U_ZERO_ERROR;
    const int32_t foldLength =
        u_strFoldCase(fold.data(), static_cast<int32_t>(fold.size()), wide.data(), wideLength, options, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    fold.resize(static_cast<std::size_t>(foldLength));
    return fold;
}

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    const auto foldedText = folded(text);
    const auto foldedPart = folded(part);
    // Text that cannot be folded matches nothing, on either side. An empty part would be found in
    // any text.
    return foldedText && foldedPart && foldedText->find(*foldedPart) != std::u16string::npos;
}

bool rowMatches(const Json& row, const OpticalTraySelection& selection)
{
    // A serial decides alone: the product is not looked at, even when it is set too.
    if (!selection.serial.empty()) {
        return getString(row, "serial") == selection.serial;
    }
    // Reached only without a serial. A selection made by from() then has a product, so the empty
    // string that would match every row does not get here.
    return containsIgnoringCase(getString(row, "product").value_or(std::string()), selection.product);
}

} // namespace

std::optional<OpticalTraySelection> OpticalTraySelection::from(const Json& configuration)
{
    // A missing key, a value that is not a string and a blank string all come out empty, so they
    // count alike as not chosen.
    const auto trimmed = [&](std::string_view key) {
        const auto value = getString(configuration, key);
        return value ? std::string(trimWhitespace(*value)) : std::string();
    };
    OpticalTraySelection selection{trimmed("drive_product"), trimmed("optical_drive_serial")};
    if (selection.product.empty() && selection.serial.empty()) {
        return std::nullopt;
    }
    return selection;
}

OpticalTrayReading selectedOpticalTray(
    const std::optional<std::string>& inventory, const OpticalTraySelection& selection)
{
    if (!inventory || inventory->size() > kMaxInventoryBytes) {
        return OpticalTrayReading::unavailable();
    }
    const auto rows = parseJson(*inventory);
    if (!rows || !rows->is_array() || rows->size() > kMaxInventoryRows) {
        return OpticalTrayReading::unavailable();
    }
    const Json* match = nullptr;
    int matches = 0;
    // The loop goes on after a match, both to count further matches and because one entry that is
    // not an object discards the whole inventory.
    for (const Json& row : *rows) {
        if (!row.is_object()) {
            return OpticalTrayReading::unavailable();
        }
        if (rowMatches(row, selection)) {
            match = &row;
            ++matches;
        }
    }
    // Two matches are as useless as none, since nothing says which drive is meant: the product
    // "BD" with rows "BD-RE A" and "BD-RE B" gives 2 and is unavailable.
    if (matches != 1) {
        return OpticalTrayReading::unavailable();
    }
    return OpticalTrayReading{true, getBool(*match, "tray_open")};
}

std::optional<std::string> freshOpticalTrayInventory(
    const std::filesystem::path& helper, std::chrono::duration<double> timeout)
{
    // Written as a negated "greater than" so that a NaN is refused as well; a plain "at most 0"
    // test would let it through.
    if (!helper.is_absolute() || !(timeout.count() > 0) || timeout.count() > 5) {
        return std::nullopt;
    }
    struct stat properties{};
    // lstat looks at the link itself and not its target, so a symbolic link fails the regular-file
    // test.
    if (::lstat(helper.c_str(), &properties) != 0 || !S_ISREG(properties.st_mode)) {
        return std::nullopt;
    }
    ProcessSpec spec;
    spec.executable = helper;
    // One byte more than the limit is captured, so that output of exactly 65,536 bytes can be told
    // from output that is longer.
    spec.output = {ProcessOutput::Kind::Capture, kMaxInventoryBytes + 1, -1};
    // Rounded up, so a very short limit such as 0.0004 seconds becomes 1 millisecond and not 0.
    spec.timeLimit = std::chrono::ceil<std::chrono::milliseconds>(timeout);
    spec.killGrace = std::chrono::seconds(1);
    const auto outcome = runProcess(spec);
    if (!outcome || outcome->timedOut || !outcome->succeeded() || outcome->outputTruncated ||
        outcome->output.size() > kMaxInventoryBytes) {
        return std::nullopt;
    }
    return outcome->output;
}

std::shared_ptr<OpticalTrayProbe> OpticalTrayProbe::make(
    std::filesystem::path helper, Read read, Work work, Seconds clock, Deliver deliver, platform::MainQueue& mainQueue)
{
    // The constructor is public for make_shared, but its Passkey is a private type, which leads
    // callers here. Shared ownership is required: refresh() hands weak_from_this() to its job.
    return std::make_shared<OpticalTrayProbe>(
        Passkey{},
        std::move(helper),
        std::move(read),
        std::move(work),
        std::move(clock),
        std::move(deliver),
        mainQueue);
}

OpticalTrayProbe::OpticalTrayProbe(
    Passkey,
    std::filesystem::path helper,
    Read read,
    Work work,
    Seconds clock,
    Deliver deliver,
    platform::MainQueue& mainQueue)
    : helper_(std::move(helper))
    , read_(std::move(read))
    , work_(std::move(work))
    , clock_(std::move(clock))
    , deliver_(std::move(deliver))
    , mainQueue_(mainQueue)
{
}

OpticalTrayProbe::Read OpticalTrayProbe::defaultRead()
{
    return [](const std::filesystem::path& helper) {
        return freshOpticalTrayInventory(helper);
    };
}

OpticalTrayProbe::Work OpticalTrayProbe::workOn(platform::WorkerPool& workers)
{
    // Holds the pool by reference, so the pool must outlive each copy of this function; the same
    // goes for the clock in secondsOf().
    return [&workers](platform::Task job) {
        workers.post(std::move(job));
    };
}

OpticalTrayProbe::Seconds OpticalTrayProbe::secondsOf(const platform::Clock& clock)
{
    return [&clock] {
        return std::chrono::duration<double>(clock.steadyNow().time_since_epoch()).count();
    };
}

// Delivers exactly one reading before it returns, then starts a run if one is allowed. A fresh
// sample does not prevent a new run; only a run in flight or a start less than half a second ago
// does.
void OpticalTrayProbe::refresh(const std::optional<OpticalTraySelection>& selection)
{
    if (!selection_ && !selection) {
        deliver_(OpticalTrayReading::unavailable());
        return;
    }
    if (selection != selection_) {
        selection_ = selection;
        // Makes the result of a run already in flight stale. running_ is left alone, so the new
        // selection waits for that run to end, while the reset start time frees it from the
        // half-second gap.
        ++generation_;
        sample_.reset();
        sampledAt_ = -std::numeric_limits<double>::infinity();
        lastStarted_ = -std::numeric_limits<double>::infinity();
        if (!selection_) {
            deliver_(OpticalTrayReading::unavailable());
            return;
        }
    }
    const double now = clock_();
    const double age = now - sampledAt_;
    // A sample taken at 10.0 is shown at 14.9 but not at 15.0, where the page gets "checking"
    // again. The test for a negative age turns down a sample that seems to come from the future.
    deliver_(sample_ && age >= 0 && age < kFreshFor ? *sample_ : OpticalTrayReading::checking());

    if (running_ || now - lastStarted_ < kStartsApart) {
        return;
    }
    running_ = true;
    lastStarted_ = now;
    // The job may run on another thread, so it takes copies and a weak pointer and reads no member
    // of the probe.
    work_([probe = weak_from_this(),
           read = read_,
           helper = helper_,
           selection = *selection_,
           generation = generation_,
           &mainQueue = mainQueue_] {
        // Spares the tool's run when the probe went away while the job was waiting.
        if (probe.expired()) {
            return;
        }
        const OpticalTrayReading reading = selectedOpticalTray(read(helper), selection);
        // The probe is locked only on the main queue, so finish() runs there and the worker never
        // holds the probe alive.
        mainQueue.post([probe, generation, reading] {
            if (const auto alive = probe.lock()) {
                alive->finish(generation, reading);
            }
        });
    });
}

void OpticalTrayProbe::finish(std::uint64_t generation, const OpticalTrayReading& reading)
{
    // Cleared before anything else: the refresh() below would otherwise stop at its running_ test
    // and never start the next run.
    running_ = false;
    if (generation == generation_) {
        sample_ = reading;
        sampledAt_ = clock_();
        deliver_(reading);
    } else {
        // The reading belongs to an earlier selection and is dropped. Refreshing with the current
        // one starts the run that had to wait, or delivers "unavailable" when nothing is selected
        // any more.
        refresh(selection_);
    }
}

Result<std::shared_ptr<OpticalTrayObserver>> OpticalTrayObserver::make(std::function<void()> changed)
{
    auto monitor = platform::DriveMonitor::open();
    if (!monitor) {
        return std::move(monitor).error();
    }
    return std::make_shared<OpticalTrayObserver>(std::move(*monitor), std::move(changed));
}

OpticalTrayObserver::OpticalTrayObserver(platform::DriveMonitor monitor, std::function<void()> changed)
    : monitor_(std::move(monitor))
    , changed_(std::move(changed))
{
}

void OpticalTrayObserver::deviceChanged()
{
    // Draining comes first in the test, so pending notifications are taken even when there is no
    // callback.
    if (monitor_.drainChanges() && changed_) {
        changed_();
    }
}

} // namespace cvii::shell
