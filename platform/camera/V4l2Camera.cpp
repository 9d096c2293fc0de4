/*
 * Finds V4L2 capture nodes, opens one as an input and streams grey frames from it. A scan opens
 * each node briefly to learn its identity and capabilities; making an input scans again, reopens
 * the matching node and lists its sizes. Starting sets the format, maps the driver's buffers and
 * launches a reader thread, which converts frames and posts them to the camera queue. The mappings
 * are shared between the starting thread and the reader, so they are filled before the thread
 * begins and released only after it has been joined.
 */
#include "platform/camera/V4l2Camera.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <jpeglib.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "platform/camera/V4l2Controls.h"

namespace cvii::platform {

namespace fs = std::filesystem;

namespace {

Error frameError(std::string message)
{
    return Error{"Camera", 3, std::move(message)};
}

// A signal can interrupt an ioctl before it has done its work, so EINTR repeats the call; other
// failures go back to the caller with errno intact.
int xioctl(int fd, unsigned long request, void* argument)
{
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// The length is bounded by the field's size, so text that fills the whole field without a
// terminating zero is still read correctly.
std::string fieldText(const __u8* field, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the decoder.
struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to this manager, and jpegErrorExit
    // casts it to the enclosing JpegError to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Replaces libjpeg's default, which prints its messages to standard error; a damaged frame is
// reported through the return value alone.
void jpegSilence(j_common_ptr) {}

// Only plain values live in this frame between setjmp and a longjmp. Answers false on any decoding fault.
bool decodeJpegInto(const std::uint8_t* data, std::size_t size, std::uint8_t* (*grow)(void*, int, int), void* owner)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegSilence;
    // The direct call gives 0 and decoding goes on. A fatal libjpeg error in a later step arrives
    // here with 1, and the decoder's memory is released before answering false.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Set after the header is read, because reading it fills in the default output settings, and
    // before decompression starts, when the choice takes effect. Grey output has one byte a pixel,
    // which the row arithmetic below relies on.
    info.out_color_space = JCS_GRAYSCALE;
    // The size comes from the JPEG data itself, so it is bounded before any pixel memory is
    // requested. At the limit of 16,384 a side the frame takes 268,435,456 bytes.
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxFrameSide ||
        info.image_height > kMaxFrameSide) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    // The output size is settled only once decompression has started, so the destination is
    // allocated here and not earlier.
    std::uint8_t* out = grow(owner, static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    while (info.output_scanline < info.output_height) {
        // libjpeg advances output_scanline as it reads, so each row lands directly in its place:
        // at width 640, scanline 2 starts at byte 1,280.
        JSAMPROW row = out + static_cast<std::size_t>(info.output_scanline) * info.output_width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Sizes the caller's frame and returns its storage. The vector belongs to a frame outside
// decodeJpegInto, so a longjmp there does not skip its destructor. The pointer holds until the
// pixels are next resized.
std::uint8_t* growFrame(void* owner, int width, int height)
{
    auto* frame = static_cast<GreyFrame*>(owner);
    frame->width = width;
    frame->height = height;
    frame->pixels.assign(static_cast<std::size_t>(width) * height, 0);
    return frame->pixels.data();
}

// One opened capture node: its formats and sizes, and mmap streaming on a reader thread.
class V4l2Input final : public CameraInput {
public:
    V4l2Input(UniqueFd fd, std::vector<FrameSize> yuyv, std::vector<FrameSize> mjpeg)
        : fd_(std::move(fd))
        , yuyv_(std::move(yuyv))
        , mjpeg_(std::move(mjpeg))
    {
    }
    ~V4l2Input() override { stop(); }

    bool supports(CapturePreset preset) const override { return choose(preset).has_value(); }

    Status start(CapturePreset preset, WorkerPool& queue, FrameSink sink) override
    {
        // A restart first ends the previous run: assigning to a std::thread that is still joinable
        // would terminate the program, and the old mappings would mix with the new ones.
        stop();
        // A preset that neither list can serve does not fail the start; 640 × 480 YUYV is
        // requested instead.
        const auto chosen = choose(preset).value_or(Choice{V4L2_PIX_FMT_YUYV, {640, 480}});
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<__u32>(chosen.size.width);
        format.fmt.pix.height = static_cast<__u32>(chosen.size.height);
        format.fmt.pix.pixelformat = chosen.fourcc;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd_.get(), VIDIOC_S_FMT, &format) < 0) {
            return Error{"Camera", 2, "The video output could not be set up."};
        }
        // Continuous focus and automatic exposure where the camera has them, so that a barcode held at any
        // distance and in any light comes out sharp.
        setAutomaticControls(
            [fd = fd_.get()](unsigned long request, void* argument) { return xioctl(fd, request, argument); });
        // Four buffers are a request, not a promise. The driver writes back the number it granted,
        // and the loop below runs to that number.
        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_.get(), VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
            return Error{"Camera", 2, "The video output could not be set up."};
        }
        for (__u32 i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (xioctl(fd_.get(), VIDIOC_QUERYBUF, &buffer) < 0) {
                unmapAll();
                return Error{"Camera", 2, "The video output could not be set up."};
            }
            void* start =
                ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), buffer.m.offset);
            if (start == MAP_FAILED) {
                unmapAll();
                return Error{"Camera", 2, "The video output could not be set up."};
            }
            // Buffers are mapped in index order, so the position in maps_ equals the driver's
            // buffer index; the reader depends on this when it looks up a filled buffer.
            maps_.push_back({start, buffer.length});
            (void)xioctl(fd_.get(), VIDIOC_QBUF, &buffer);
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_.get(), VIDIOC_STREAMON, &type) < 0) {
            unmapAll();
            return Error{"Camera", 2, "The video output could not be set up."};
        }
        // VIDIOC_S_FMT may adjust what was asked for and writes the result into the same
        // structure, so the reader is given these values and not the chosen ones. The bytes per
        // line may exceed two per pixel when rows are padded.
        const int width = static_cast<int>(format.fmt.pix.width);
        const int height = static_cast<int>(format.fmt.pix.height);
        const int bytesPerLine = static_cast<int>(format.fmt.pix.bytesperline);
        const __u32 fourcc = format.fmt.pix.pixelformat;
        // The stop() at the top of this method left the flag true; it must be cleared before the
        // thread starts or the reader would end at once.
        stopping_ = false;
        // True from the moment a frame is taken until its sink call has returned. It is shared
        // because a posted job can outlast the reader thread.
        auto busy = std::make_shared<std::atomic<bool>>(false);
        // The thread uses this input and the queue by reference, so the queue must live until
        // stop() has joined the reader. The format values are copied.
        reader_ = std::thread([this, &queue, sink = std::move(sink), busy, width, height, bytesPerLine, fourcc] {
            while (!stopping_) {
                pollfd wait{fd_.get(), POLLIN, 0};
                // The 100 ms limit lets the loop look at the stop flag even when the camera
                // delivers nothing, so a join does not wait for a frame.
                if (::poll(&wait, 1, 100) <= 0) {
                    continue;
                }
                v4l2_buffer buffer{};
                buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                buffer.memory = V4L2_MEMORY_MMAP;
                if (xioctl(fd_.get(), VIDIOC_DQBUF, &buffer) < 0) {
                    continue;
                }
                // With a frame still waiting or being handled, the new one is dropped without
                // conversion, so at most one job of this run is pending. The buffer is handed back
                // to the driver either way, or the stream would run out of buffers.
                if (!busy->exchange(true)) {
                    // The frame is copied out of the driver's buffer before the buffer goes back.
                    const std::span<const std::uint8_t> bytes(
                        static_cast<const std::uint8_t*>(maps_[buffer.index].start), buffer.bytesused);
                    auto frame = fourcc == V4L2_PIX_FMT_MJPEG ? greyFromJpeg(bytes)
                                                              : greyFromYuyv(bytes, width, height, bytesPerLine);
                    // A frame that cannot be converted is still posted, as a null pointer, so the
                    // sink hears of the failure and the busy flag is cleared in the usual way.
                    auto shared = frame ? std::make_shared<GreyFrame>(std::move(*frame)) : nullptr;
                    // The job holds its own copies of the sink, the flag and the frame and does
                    // not touch this input, so it can still run after stop() has returned. A sink
                    // must therefore be ready for one late call.
                    queue.post([sink, busy, shared] {
                        sink(shared.get());
                        busy->store(false);
                    });
                }
                (void)xioctl(fd_.get(), VIDIOC_QBUF, &buffer);
            }
        });
        return {};
    }

    void stop() override
    {
        // The order matters: the flag ends the loop, the join guarantees that no one is reading a
        // mapped buffer, and only then are streaming and the mappings ended. Calling it again, or
        // before any start, finds no thread and no mappings. It must not be called on the reader
        // thread, which cannot join itself.
        stopping_ = true;
        if (reader_.joinable()) {
            reader_.join();
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            (void)xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
        }
        unmapAll();
    }

private:
    struct Choice {
        __u32 fourcc;
        FrameSize size;
    };
    struct Map {
        void* start;
        std::size_t length;
    };

    // Tries the whole preset against YUYV first. If YUYV lists only 640 × 480 and MJPEG lists 1920
    // × 1080, the 1920 × 1080 preset gives MJPEG. Both supports() and start() ask here, so they
    // agree.
    std::optional<Choice> choose(CapturePreset preset) const
    {
        // Grey comes cheapest from YUYV; MJPEG serves the sizes YUYV lacks.
        if (const auto size = sizeForPreset(preset, yuyv_)) {
            return Choice{V4L2_PIX_FMT_YUYV, *size};
        }
        if (const auto size = sizeForPreset(preset, mjpeg_)) {
            return Choice{V4L2_PIX_FMT_MJPEG, *size};
        }
        return std::nullopt;
    }

    void unmapAll()
    {
        for (const Map& map : maps_) {
            ::munmap(map.start, map.length);
        }
        maps_.clear();
    }

    UniqueFd fd_;
    std::vector<FrameSize> yuyv_;
    std::vector<FrameSize> mjpeg_;
    std::vector<Map> maps_;
    // Written by the thread that starts or stops the input and read by the reader, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// Lists the frame sizes the node offers for one pixel format; a format the node does not know
// fails at index 0 and gives an empty list.
std::vector<FrameSize> discreteSizes(int fd, __u32 fourcc)
{
    std::vector<FrameSize> sizes;
    // The driver normally ends the list by failing the call; the limit of 256 ends it even if the
    // driver keeps answering.
    for (__u32 index = 0; index < 256; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = fourcc;
        if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
            break;
        }
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
        } else {
            // Stepwise or continuous: the largest stands for the range, with the two preset sizes when inside it.
            const auto& range = size.stepwise;
            // A range up to 2560 × 1440 that includes 1920 × 1080 yields 1920 × 1080 and then 2560
            // × 1440; 3840 × 2160 lies outside and is left out. The step widths are not consulted.
            for (const FrameSize wanted : {FrameSize{3840, 2160}, FrameSize{1920, 1080}}) {
                if (static_cast<__u32>(wanted.width) >= range.min_width &&
                    static_cast<__u32>(wanted.width) <= range.max_width &&
                    static_cast<__u32>(wanted.height) >= range.min_height &&
                    static_cast<__u32>(wanted.height) <= range.max_height) {
                    sizes.push_back(wanted);
                }
            }
            sizes.push_back({static_cast<int>(range.max_width), static_cast<int>(range.max_height)});
            // A range is reported as a single entry that covers all its sizes, so there is no
            // further index to ask for.
            break;
        }
    }
    return sizes;
}

} // namespace

std::optional<FrameSize> sizeForPreset(CapturePreset preset, const std::vector<FrameSize>& sizes)
{
    // Only an exact match counts: a camera listing 1920 × 1088 does not serve the 1920 × 1080
    // preset.
    const auto listed = [&](FrameSize wanted) -> std::optional<FrameSize> {
        if (std::find(sizes.begin(), sizes.end(), wanted) != sizes.end()) {
            return wanted;
        }
        return std::nullopt;
    };
    switch (preset) {
    case CapturePreset::Uhd3840x2160:
        return listed({3840, 2160});
    case CapturePreset::Hd1920x1080:
        return listed({1920, 1080});
    case CapturePreset::High:
        break;
    }
    std::optional<FrameSize> largest;
    for (const FrameSize& size : sizes) {
        // The strict comparison keeps the first of equal areas. For example 1280 × 720, with
        // 921,600 pixels, beats 1024 × 768, with 786,432. The products are widened so that large
        // sizes do not overflow an int.
        if (!largest ||
            static_cast<long long>(size.width) * size.height >
                static_cast<long long>(largest->width) * largest->height) {
            largest = size;
        }
    }
    return largest;
}

std::string v4l2UniqueId(const std::optional<std::string>& byIdLink, const std::string& busInfo)
{
    return byIdLink ? *byIdLink : "v4l2:" + busInfo;
}

std::map<fs::path, std::string> byIdLinks(const fs::path& folder)
{
    std::map<fs::path, std::string> links;
    std::error_code error;
    // The error-code forms keep a missing or unreadable folder from throwing: the loop ends and
    // the links found so far, perhaps none, are returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code resolveError;
        // Resolving the link gives the same absolute path that scan() computes for a node, which
        // is what makes the lookup there work. A link whose target is gone is skipped.
        const fs::path target = fs::canonical(it->path(), resolveError);
        if (!resolveError) {
            // Several links may name one node; the first in byte order wins, so the id is stable.
            const std::string name = it->path().filename().string();
            const auto found = links.find(target);
            if (found == links.end() || name < found->second) {
                links[target] = name;
            }
        }
    }
    return links;
}

Result<GreyFrame> greyFromYuyv(std::span<const std::uint8_t> data, int width, int height, int bytesPerLine)
{
    // The last row needs only its pixels, not its padding. For 640 × 480 with 1,344 bytes a line,
    // the minimum is 1,344 × 479 + 1,280 = 645,056 bytes. The size checks come first, so the
    // products are formed from positive, bounded dimensions.
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide || bytesPerLine < 2 * width ||
        data.size() < static_cast<std::size_t>(bytesPerLine) * (height - 1) + 2 * static_cast<std::size_t>(width)) {
        return frameError("The YUYV frame holds too few bytes for its size.");
    }
    GreyFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = data.data() + static_cast<std::size_t>(y) * bytesPerLine;
        std::uint8_t* out = frame.pixels.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            // YUYV stores two pixels as Y0 U Y1 V, so brightness sits at the even bytes: pixel 3
            // is read from byte 6 of its row.
            out[x] = row[2 * x];
        }
    }
    return frame;
}

// The frame's size is taken from the JPEG header, not from the negotiated format. A decode that
// fails midway discards the partly filled frame.
Result<GreyFrame> greyFromJpeg(std::span<const std::uint8_t> data)
{
    GreyFrame frame;
    if (data.empty() || !decodeJpegInto(data.data(), data.size(), growFrame, &frame)) {
        return frameError("The MJPEG frame could not be decoded.");
    }
    return frame;
}

V4l2CameraBackend::V4l2CameraBackend(fs::path devFolder, fs::path byIdFolder)
    : devFolder_(std::move(devFolder))
    , byIdFolder_(std::move(byIdFolder))
{
}

// Opens each video node in turn and keeps those that can capture and stream; the descriptor closes
// at the end of each round, so a scan holds no camera open. The optional output tells a permission
// problem apart from having no camera.
std::vector<V4l2CameraBackend::Node> V4l2CameraBackend::scan(bool* everyNodeRefused)
{
    std::vector<fs::path> paths;
    std::error_code error;
    for (fs::directory_iterator it(devFolder_, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("video", 0) == 0) {
            paths.push_back(it->path());
        }
    }
    // Directory order is unspecified, so sorting gives a repeatable list. The order is by text:
    // video10 comes before video2.
    std::sort(paths.begin(), paths.end());
    const auto links = byIdLinks(byIdFolder_);
    std::vector<Node> nodes;
    int refused = 0;
    for (const fs::path& path : paths) {
        const int raw = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (raw < 0) {
            // Only permission errors count as refusals; a node that is busy or has vanished is
            // passed over without suggesting that access is denied.
            refused += (errno == EACCES || errno == EPERM) ? 1 : 0;
            continue;
        }
        UniqueFd fd(raw);
        v4l2_capability capability{};
        if (xioctl(fd.get(), VIDIOC_QUERYCAP, &capability) < 0) {
            continue;
        }
        // One physical device can have several nodes. When the driver provides device_caps, they
        // describe this node alone, while capabilities cover the whole device and could make a
        // node without capture look like a camera.
        const __u32 caps =
            (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
        if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) {
            continue;
        }
        std::error_code resolveError;
        const fs::path canonical = fs::canonical(path, resolveError);
        // The links are keyed by resolved path, so the node's resolved path is used; the plain
        // path serves when resolving fails.
        const auto link = links.find(resolveError ? path : canonical);
        const std::string busInfo = fieldText(capability.bus_info, sizeof capability.bus_info);
        nodes.push_back(
            {path,
             {v4l2UniqueId(link == links.end() ? std::nullopt : std::optional(link->second), busInfo),
              fieldText(capability.card, sizeof capability.card),
              false}});
    }
    if (everyNodeRefused != nullptr) {
        *everyNodeRefused = !paths.empty() && refused == static_cast<int>(paths.size());
    }
    return nodes;
}

CameraAccess V4l2CameraBackend::accessStatus()
{
    bool refused = false;
    (void)scan(&refused);
    return refused ? CameraAccess::Denied : CameraAccess::Authorized;
}

void V4l2CameraBackend::requestAccess(std::function<void(bool granted)> answer)
{
    // The answer is called before this method returns, on the caller's thread. It is a fresh scan,
    // not a prompt to the user, so a denial lasts until the node permissions change.
    answer(accessStatus() == CameraAccess::Authorized);
}

std::vector<CameraDevice> V4l2CameraBackend::devices()
{
    std::vector<CameraDevice> devices;
    for (const Node& node : scan(nullptr)) {
        devices.push_back(node.device);
    }
    return devices;
}

Result<std::unique_ptr<CameraInput>> V4l2CameraBackend::makeInput(const CameraDevice& device)
{
    // The device carries an id but no path, so the nodes are scanned afresh; a camera that has
    // moved to another node number is still found if its id is unchanged.
    for (const Node& node : scan(nullptr)) {
        if (node.device.uniqueId != device.uniqueId) {
            continue;
        }
        const int raw = ::open(node.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (raw < 0) {
            return posixError(errno, "open " + node.path.string());
        }
        UniqueFd fd(raw);
        auto yuyv = discreteSizes(fd.get(), V4L2_PIX_FMT_YUYV);
        auto mjpeg = discreteSizes(fd.get(), V4L2_PIX_FMT_MJPEG);
        // One usable format is enough; a node that offers neither is refused here, so an input
        // that exists has at least one listed size.
        if (yuyv.empty() && mjpeg.empty()) {
            return posixError(ENOTSUP, "no YUYV or MJPEG capture on " + node.path.string());
        }
        // The descriptor moves into the input, which keeps the node open for its whole life,
        // across stops and restarts.
        return std::unique_ptr<CameraInput>(
            std::make_unique<V4l2Input>(std::move(fd), std::move(yuyv), std::move(mjpeg)));
    }
    // Reached when no scanned node has the id, for example because the camera was unplugged after
    // it was listed.
    return posixError(ENODEV, "camera " + device.uniqueId);
}

} // namespace cvii::platform
