/*
 * Plays folders of PNG images as cameras: each visible folder under the root is one device, and
 * its images are the frames. Opening a device decodes its images up front into grey frames held in
 * memory. A ticker thread then posts them in a loop to the camera queue, where the sink runs. The
 * ticker and the posted tasks share ownership of the frames and of a busy flag, so a task still
 * queued after a stop keeps what it needs.
 */
#include "platform/camera/FrameFolderCamera.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <png.h>

#include "common/Files.h"

namespace cvii::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPngBytes = 256U * 1024 * 1024;
constexpr auto kMaxPngSide = static_cast<png_uint_32>(kMaxFrameSide);
constexpr std::string_view kIdPrefix = "frames:";

Error pngError(std::string message)
{
    return Error{"Camera", 3, std::move(message)};
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Delivers the frames on a ticker thread, 30 a second, posting each to the camera queue unless the previous one
// is still there.
class FrameFolderInput final : public CameraInput {
public:
    explicit FrameFolderInput(std::vector<GreyFrame> frames)
        : frames_(std::make_shared<const std::vector<GreyFrame>>(std::move(frames)))
    {
    }
    // The ticker uses this object's mutex and flag, so it must be joined before the members go.
    ~FrameFolderInput() override { stop(); }

    bool supports(CapturePreset) const override { return true; }

    Status start(CapturePreset, WorkerPool& queue, FrameSink sink) override
    {
        // Ends an earlier run first: assigning to a thread that is still joinable would terminate
        // the program.
        stop();
        stopping_ = false;
        // Each run gets its own flag, so a task left over from an earlier run cannot clear the
        // flag of the new one.
        busy_ = std::make_shared<std::atomic<bool>>(false);
        // The queue is captured by reference and must outlive the ticker, which ends in stop().
        ticker_ = std::thread([this, &queue, sink = std::move(sink), frames = frames_, busy = busy_] {
            std::size_t next = 0;
            auto due = std::chrono::steady_clock::now();
            // The lock is held except while waiting, so stop() can set its flag only during a wait
            // or before the loop begins.
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                // exchange claims the flag and tells whether it was already taken. While the
                // previous frame is pending this one is dropped, yet the position below still
                // moves on, as it would with a live camera.
                if (!busy->exchange(true)) {
                    const GreyFrame* frame = &(*frames)[next];
                    // Capturing frames keeps the pointer to the single frame valid even when the
                    // input is destroyed before the task runs.
                    queue.post([sink, frames, frame, busy] {
                        sink(frame);
                        busy->store(false);
                    });
                }
                // The remainder needs at least one frame; makeInput refuses a folder that yields
                // none.
                next = (next + 1) % frames->size();
                // The due time grows by a fixed step rather than from the current time, so small
                // delays do not add up. After a long delay the waits return at once until it has
                // caught up.
                due += std::chrono::microseconds(33333);
                wake_.wait_until(lock, due, [this] { return stopping_; });
            }
        });
        return {};
    }

    void stop() override
    {
        {
            // Setting the flag under the mutex keeps the ticker from missing the wake between
            // testing the flag and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (ticker_.joinable()) {
            ticker_.join();
        }
    }

private:
    std::shared_ptr<const std::vector<GreyFrame>> frames_;
    std::shared_ptr<std::atomic<bool>> busy_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread ticker_;
};

} // namespace

FrameFolderCameraBackend::FrameFolderCameraBackend(fs::path root)
    : root_(std::move(root))
{
}

std::vector<CameraDevice> FrameFolderCameraBackend::devices()
{
    std::vector<std::string> names;
    std::error_code error;
    // A root that cannot be read leaves the loop unentered and gives an empty device list.
    for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.empty() || name[0] == '.' || !it->is_directory(typeError)) {
            continue;
        }
        names.push_back(name);
    }
    // Directory iteration has no fixed order; sorting keeps the device order the same from call to
    // call.
    std::sort(names.begin(), names.end());
    std::vector<CameraDevice> devices;
    for (const std::string& name : names) {
        devices.push_back({std::string(kIdPrefix) + name, name, endsWith(name, ".continuity")});
    }
    return devices;
}

std::vector<GreyFrame> FrameFolderCameraBackend::loadFrames(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (endsWith(it->path().filename().string(), ".png")) {
            files.push_back(it->path());
        }
    }
    // Names compare as plain text, so "10.png" plays before "2.png"; numbered frames need leading
    // zeros to play in number order.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    std::vector<GreyFrame> frames;
    for (const fs::path& file : files) {
        // An image that fails to decode is left out, and the rest still play.
        if (auto frame = decodePngFrame(file)) {
            frames.push_back(std::move(*frame));
        }
    }
    return frames;
}

Result<std::unique_ptr<CameraInput>> FrameFolderCameraBackend::makeInput(const CameraDevice& device)
{
    if (device.uniqueId.rfind(kIdPrefix, 0) != 0) {
        return posixError(ENODEV, "camera " + device.uniqueId);
    }
    const std::string name = device.uniqueId.substr(kIdPrefix.size());
    // The name must be a direct child of the root, so separators are refused, and the leading dot
    // test also covers "..".
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) {
        return posixError(ENODEV, "camera " + device.uniqueId);
    }
    auto frames = loadFrames(root_ / name);
    if (frames.empty()) {
        return posixError(ENODATA, "no readable frames in " + (root_ / name).string());
    }
    return std::unique_ptr<CameraInput>(std::make_unique<FrameFolderInput>(std::move(frames)));
}

namespace {

// Reads the begun image's pixels in `format` (8 bits a channel) into `out`, rows packed.
bool finishRead(png_image& image, png_uint_32 format, std::vector<png_byte>& out)
{
    // PNG_IMAGE_SIZE works from image.format, so the format must be set before the buffer is
    // sized.
    image.format = format;
    out.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
}

// The frame's pixels from a grey image, without or with alpha (which is skipped, never composited): its own values.
bool readGrey(png_image& image, bool alpha, GreyFrame& frame)
{
    if (!alpha) {
        return finishRead(image, PNG_FORMAT_GRAY, frame.pixels);
    }
    std::vector<png_byte> greyAlpha;
    if (!finishRead(image, PNG_FORMAT_GA, greyAlpha)) {
        return false;
    }
    frame.pixels.resize(greyAlpha.size() / 2);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        // Grey and alpha alternate, so the grey values sit at the even positions.
        frame.pixels[i] = greyAlpha[2 * i];
    }
    return true;
}

// The frame's pixels from a colour image: read as RGBA (alpha kept apart, never composited) and the luma taken here,
// since libpng's own grey conversion works in linear light.
bool readColour(png_image& image, GreyFrame& frame)
{
    std::vector<png_byte> rgba;
    if (!finishRead(image, PNG_FORMAT_RGBA, rgba)) {
        return false;
    }
    frame.pixels.resize(rgba.size() / 4);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        const unsigned r = rgba[4 * i];
        const unsigned g = rgba[4 * i + 1];
        const unsigned b = rgba[4 * i + 2];
        // The weights add up to 1000 and the 500 rounds to nearest: pure red 255 gives (76245 +
        // 500) / 1000 = 76, and white stays 255, so the result fits a byte.
        frame.pixels[i] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
    }
    return true;
}

} // namespace

Result<GreyFrame> decodePngFrame(const fs::path& file)
{
    auto bytes = readRegularFile(file, kMaxPngBytes, Links::Follow);
    if (!bytes) {
        return std::move(bytes).error();
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()) == 0) {
        return pngError("Not a PNG image: " + file.string());
    }
    // Keeps the file's own format, since finishRead overwrites image.format with the requested
    // one.
    const png_uint_32 format = image.format;
    // libpng marks 16-bit images as linear and palette images as colour-mapped; both are refused.
    const bool eightBit = (format & PNG_FORMAT_FLAG_LINEAR) == 0 && (format & PNG_FORMAT_FLAG_COLORMAP) == 0;
    if (!eightBit || image.width == 0 || image.height == 0 || image.width > kMaxPngSide || image.height > kMaxPngSide) {
        // After a successful begin, libpng holds reader memory that an early return has to
        // release.
        png_image_free(&image);
        return pngError("Not an 8-bit PNG of a usable size: " + file.string());
    }
    GreyFrame frame;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    // A grey image's values are its grey already (its luma), read as they are; a colour image's are weighed.
    const bool read = (format & PNG_FORMAT_FLAG_COLOR) == 0
        ? readGrey(image, (format & PNG_FORMAT_FLAG_ALPHA) != 0, frame)
        : readColour(image, frame);
    if (!read) {
        png_image_free(&image);
        return pngError("The PNG image could not be decoded: " + file.string());
    }
    return frame;
}

} // namespace cvii::platform
