#include "platform/finder/WorkspaceIcon.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include "common/Digest.h"
#include "common/PictureBudget.h"
#include "common/UniqueFd.h"
#include "platform/finder/FinderAttributes.h"
#include "platform/glib/LibraryMessages.h"

namespace cvii::platform::finder {

namespace {

constexpr const char* kIconFileName = "Icon\r";
constexpr std::string_view kRecordHeader = "CVII-ICON 1\n";
// cairo (pixman) takes no image with a side beyond this.
constexpr int kMaxSurfaceSide = 32767;
// The Finder information of "Icon\r" itself: type 'icon', creator 'MACS', invisible (bit 0x40 of byte 8).
constexpr std::array<unsigned char, kFinderInfoSize> kIconFileFinderInfo = {
    'i', 'c', 'o', 'n', 'M', 'A', 'C', 'S', 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

Error imageError(int code, std::string message)
{
    return Error{"Image", code, std::move(message)};
}

Error finderError(int code, std::string message)
{
    return Error{"Finder", code, std::move(message)};
}

// ---- Decoding -------------------------------------------------------------------------------------------------

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SourcePtr = std::unique_ptr<VipsSource, ObjectUnref>;
using ImagePtr = std::unique_ptr<VipsImage, ObjectUnref>;

// Starts libvips once per process, with its warnings (about damaged files, say) and every other GLib message kept
// off the standard streams, which the tools keep for their own output and sentences.
bool startLibrary()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        tools::keepLibraryMessagesOffStandardStreams();
        started = VIPS_INIT("cvii") == 0;
    });
    return started;
}

// The loaders (by type name) of the picture types an icon comes in. The library holds many more (PDF, SVG, FITS, ...), whose
// parsers a file from outside has no business reaching.
bool isAcceptedLoader(const char* name)
{
    if (name == nullptr) {
        return false;
    }
    const std::string_view loader(name);
    for (const std::string_view accepted :
         {"VipsForeignLoadJpegSource",
          "VipsForeignLoadPngSource",
          "VipsForeignLoadWebpSource",
          "VipsForeignLoadTiffSource",
          "VipsForeignLoadNsgifSource",
          "VipsForeignLoadGifSource"}) {
        if (loader == accepted) {
            return true;
        }
    }
    return false;
}

// A source on the file at `path` (links followed), which must be a non-empty regular file in an accepted format
// whose sides are 1...maxSide. Only the header is read.
Result<SourcePtr> openPicture(const std::filesystem::path& path, int maxSide)
{
    // Non-blocking, so that a FIFO cannot hang the open; its type is checked on the descriptor.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status{};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        return imageError(1, "The file is not a readable picture.");
    }
    // The source keeps a duplicate of the descriptor.
    SourcePtr source(vips_source_new_from_descriptor(fd.get()));
    // libvips aborts the process when a loader reads an empty file: make sure it is not one.
    if (!source || vips_source_length(source.get()) <= 0 ||
        !isAcceptedLoader(vips_foreign_find_load_source(source.get()))) {
        vips_error_clear();
        return imageError(1, "The file is not a readable picture.");
    }
    const ImagePtr header(vips_image_new_from_source(source.get(), "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
    if (!header) {
        vips_error_clear();
        return imageError(1, "The file is not a readable picture.");
    }
    const int width = vips_image_get_width(header.get());
    const int height = vips_image_get_height(header.get());
    if (width < 1 || height < 1) {
        return imageError(1, "The file is not a readable picture.");
    }
    if (width > maxSide || height > maxSide) {
        return imageError(2, "The picture is too large.");
    }
    // An interlaced picture (a progressive JPEG, an Adam7 PNG) is decoded whole before it can be shrunk: its area
    // must fit the decoding budget.
    int interlaced = 0;
    if (vips_image_get_typeof(header.get(), "interlaced") == 0 ||
        vips_image_get_int(header.get(), "interlaced", &interlaced) != 0) {
        interlaced = 0;
    }
    const auto sampleBytes = static_cast<int>(vips_format_sizeof(vips_image_get_format(header.get())));
    if (!fitsDecodeBudget(width, height, vips_image_get_bands(header.get()), sampleBytes, interlaced != 0)) {
        return imageError(2, "The picture is too large.");
    }
    return source;
}

// Turns a decoded picture into 8-bit sRGB with alpha and writes its pixels, premultiplied, in cairo's ARGB32 order.
// Errors: domain "Image" 1.
Result<IconImage> toIconImage(VipsImage* picture)
{
    ImagePtr current(picture);
    g_object_ref(picture);
    VipsImage* next = nullptr;
    // Takes the result of one operation that wrote `next` as the current image.
    const auto step = [&current, &next](int result) {
        if (result != 0) {
            return false;
        }
        current.reset(std::exchange(next, nullptr));
        return true;
    };
    bool ok = true;
    if (vips_colourspace_issupported(current.get())) {
        ok = step(vips_colourspace(current.get(), &next, VIPS_INTERPRETATION_sRGB, nullptr));
    }
    if (ok && vips_image_get_bands(current.get()) == 3) {
        ok = step(vips_bandjoin_const1(current.get(), &next, 255.0, nullptr));
    } else if (ok && vips_image_get_bands(current.get()) > 4) {
        ok = step(vips_extract_band(current.get(), &next, 0, "n", 4, nullptr));
    }
    if (ok && vips_image_get_bands(current.get()) != 4) {
        ok = false;
    }
    if (ok && vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
        ok = step(vips_cast_uchar(current.get(), &next, nullptr));
    }
    if (!ok) {
        vips_error_clear();
        return imageError(1, "The picture could not be decoded.");
    }

    IconImage image;
    image.width = vips_image_get_width(current.get());
    image.height = vips_image_get_height(current.get());
    image.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.width);
    if (image.stride != image.width * 4) {
        return imageError(1, "The picture could not be decoded.");
    }
    image.pixels.resize(static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height));
    // Decode straight into the buffer (RGBA rows, packed), then rewrite each pixel in place.
    const ImagePtr target(vips_image_new_from_memory(
        image.pixels.data(), image.pixels.size(), image.width, image.height, 4, VIPS_FORMAT_UCHAR));
    if (!target || vips_image_write(current.get(), target.get()) != 0) {
        vips_error_clear();
        return imageError(1, "The picture could not be decoded.");
    }
    for (std::size_t offset = 0; offset < image.pixels.size(); offset += 4) {
        std::uint8_t* pixel = image.pixels.data() + offset;
        const std::uint32_t alpha = pixel[3];
        const auto premultiply = [alpha](std::uint32_t value) {
            return (value * alpha + 127) / 255;
        };
        const std::uint32_t argb =
            (alpha << 24) | (premultiply(pixel[0]) << 16) | (premultiply(pixel[1]) << 8) | premultiply(pixel[2]);
        std::memcpy(pixel, &argb, sizeof argb);
    }
    return image;
}

// ---- Drawing --------------------------------------------------------------------------------------------------

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDestroy>;

bool isUsable(const IconImage& image)
{
    if (image.width < 1 || image.height < 1 || image.width > kMaxSurfaceSide || image.height > kMaxSurfaceSide) {
        return false;
    }
    const auto rowBytes = static_cast<std::size_t>(image.width) * 4;
    if (image.stride < 0 || static_cast<std::size_t>(image.stride) < rowBytes || image.stride % 4 != 0) {
        return false;
    }
    return image.pixels.size() >= static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height);
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// ---- Attributes kept for undoing ------------------------------------------------------------------------------

struct SavedAttribute {
    std::optional<std::string> value; // absent: the item had no such attribute
};

Result<SavedAttribute> saveAttribute(int fd, std::string_view name)
{
    Result<std::string> value = readDescriptorAttribute(fd, name);
    if (!value) {
        if (value.error().code == ENODATA) {
            return SavedAttribute{};
        }
        return value.error();
    }
    return SavedAttribute{std::move(*value)};
}

void restoreAttribute(int fd, std::string_view name, const SavedAttribute& saved)
{
    if (saved.value) {
        static_cast<void>(writeDescriptorAttribute(fd, name, *saved.value));
    } else {
        static_cast<void>(removeDescriptorAttribute(fd, name));
    }
}

bool hasFlag(const SavedAttribute& finderInfo)
{
    return finderInfo.value && finderInfo.value->size() > kCustomIconByte &&
        (static_cast<unsigned char>((*finderInfo.value)[kCustomIconByte]) & kCustomIconBit) != 0;
}

// Sets or clears the custom-icon flag, keeping every other byte. A missing value is 32 zero bytes; an all-zero
// value left after clearing is removed, as the system leaves no empty Finder information behind.
Status changeFlag(int fd, const SavedAttribute& finderInfo, bool set)
{
    if (hasFlag(finderInfo) == set) {
        return {};
    }
    std::string info = finderInfo.value.value_or(std::string());
    if (info.size() < kFinderInfoSize) {
        info.resize(kFinderInfoSize, '\0');
    }
    auto byte = static_cast<unsigned char>(info[kCustomIconByte]);
    byte = set ? (byte | kCustomIconBit) : (byte & static_cast<unsigned char>(~kCustomIconBit));
    info[kCustomIconByte] = static_cast<char>(byte);
    if (!set && std::all_of(info.begin(), info.end(), [](char c) { return c == '\0'; })) {
        return removeDescriptorAttribute(fd, kFinderInfoAttribute);
    }
    return writeDescriptorAttribute(fd, kFinderInfoAttribute, info);
}

bool isOwnRecord(const SavedAttribute& resourceFork)
{
    return resourceFork.value && resourceFork.value->starts_with(kRecordHeader);
}

// ---- Folders --------------------------------------------------------------------------------------------------

constexpr std::string_view kScratchPrefix = ".Icon.tmp-";

// A fresh name in the folder for a file on its way in or out.
std::string scratchName()
{
    return std::string(kScratchPrefix) + newUuidText();
}

// Whether `name` is one that scratchName() makes: the prefix and a UUID in its 36-character text form.
bool isScratchName(std::string_view name)
{
    if (!name.starts_with(kScratchPrefix) || name.size() != kScratchPrefix.size() + 36) {
        return false;
    }
    const std::string_view uuid = name.substr(kScratchPrefix.size());
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (dash ? c != '-' : !hex) {
            return false;
        }
    }
    return true;
}

// lstat of `name` in the folder: nullopt when nothing is there (or it cannot be looked at).
std::optional<struct stat> entryAt(int folder, const char* name)
{
    struct stat status{};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return status;
}

// Holds SIGTERM and SIGINT back in the calling thread while it lives. A request to stop that comes while a scratch
// file of ours lies in the user's folder then takes effect once that file has been renamed into place or removed,
// so none is left behind. SIGKILL cannot be held: what it leaves is swept the next time (sweepScratchFiles()).
class StopRequestsHeld {
public:
    StopRequestsHeld()
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        held_ = ::pthread_sigmask(SIG_BLOCK, &stops, &previous_) == 0;
    }
    ~StopRequestsHeld()
    {
        if (held_) {
            ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
    }
    StopRequestsHeld(const StopRequestsHeld&) = delete;
    StopRequestsHeld& operator=(const StopRequestsHeld&) = delete;

private:
    sigset_t previous_{};
    bool held_ = false;
};

// Removes the scratch files that a run killed half-way left in the folder: regular files of our naming that no
// live writer holds. A writer locks its scratch file as it creates it (writeIconFile()) and holds the lock until the
// file is renamed into place or removed; a killed writer's lock goes with its process. An old icon moved aside is
// not locked: two runs on one folder at the same time are not guarded against.
void sweepScratchFiles(int folder)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (!isScratchName(entry->d_name)) {
            continue;
        }
        const UniqueFd file(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened{};
        if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Still the same file under that name, now that it is locked.
        const std::optional<struct stat> named = entryAt(folder, entry->d_name);
        if (named && named->st_dev == opened.st_dev && named->st_ino == opened.st_ino) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// Moves whatever is at "Icon\r" aside under a fresh name. Answers the name ("" when nothing was there). A folder
// named "Icon\r" is nobody's icon and is never moved.
Result<std::string> moveIconFileAside(int folder)
{
    const std::optional<struct stat> existing = entryAt(folder, kIconFileName);
    if (!existing) {
        return std::string();
    }
    if (S_ISDIR(existing->st_mode)) {
        return finderError(kIconNameTaken, "a folder named \"Icon\\r\" is in the way");
    }
    std::string aside = scratchName();
    if (::renameat2(folder, kIconFileName, folder, aside.c_str(), RENAME_NOREPLACE) != 0) {
        return posixError(errno, "the old icon file cannot be moved aside");
    }
    return aside;
}

void putIconFileBack(int folder, const std::string& aside)
{
    if (!aside.empty()) {
        ::renameat(folder, aside.c_str(), folder, kIconFileName);
    }
}

// The change stands: the old icon file moved aside (if any) goes, and the folder's entries are flushed.
void dropIconFileAside(int folder, const std::string& aside)
{
    if (!aside.empty()) {
        ::unlinkat(folder, aside.c_str(), 0);
    }
    ::fsync(folder);
}

// Writes the PNG to the open file `fd`, with its record and Finder information, and syncs it.
Status fillIconFile(int fd, std::string_view png, std::string_view record)
{
    for (std::size_t done = 0; done < png.size();) {
        const ssize_t written = ::write(fd, png.data() + done, png.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return posixError(written < 0 ? errno : EIO, "the icon file cannot be written");
        }
        done += static_cast<std::size_t>(written);
    }
    if (::fchmod(fd, 0644) != 0) {
        return posixError(errno, "the icon file cannot be written");
    }
    const std::string_view finderInfo(reinterpret_cast<const char*>(kIconFileFinderInfo.data()), kFinderInfoSize);
    if (Status written = writeDescriptorAttribute(fd, kResourceForkAttribute, record); !written) {
        return written;
    }
    if (Status written = writeDescriptorAttribute(fd, kFinderInfoAttribute, finderInfo); !written) {
        return written;
    }
    if (::fsync(fd) != 0) {
        return posixError(errno, "the icon file cannot be written");
    }
    return {};
}

// A file written under a scratch name, still open: its lock lasts until it is renamed into place or removed.
struct ScratchFile {
    std::string name;
    UniqueFd descriptor;
};

// Writes the icon file under a fresh name, with its record and Finder information.
Result<ScratchFile> writeIconFile(int folder, std::string_view png, std::string_view record)
{
    std::string name = scratchName();
    UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return posixError(errno, "the icon file cannot be made");
    }
    // Marks the file as being written, for sweepScratchFiles() in other runs.
    static_cast<void>(::flock(file.get(), LOCK_EX | LOCK_NB));
    if (Status filled = fillIconFile(file.get(), png, record); !filled) {
        ::unlinkat(folder, name.c_str(), 0);
        return std::move(filled).error();
    }
    return ScratchFile{std::move(name), std::move(file)};
}

Status setFolderIcon(int folder, const IconImage& image)
{
    const Result<std::string> png = iconPng(image);
    if (!png) {
        return png.error();
    }
    sweepScratchFiles(folder);
    const StopRequestsHeld held;
    const Result<SavedAttribute> finderInfo = saveAttribute(folder, kFinderInfoAttribute);
    if (!finderInfo) {
        return finderInfo.error();
    }
    const Result<ScratchFile> written = writeIconFile(folder, *png, iconRecord(*png));
    if (!written) {
        return written.error();
    }
    // A link planted as "Icon\r" goes aside like any old icon file: the new file takes its name by rename, so
    // nothing is ever written through it.
    const Result<std::string> aside = moveIconFileAside(folder);
    if (!aside) {
        ::unlinkat(folder, written->name.c_str(), 0);
        return aside.error();
    }
    if (::renameat2(folder, written->name.c_str(), folder, kIconFileName, RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ::unlinkat(folder, written->name.c_str(), 0);
        putIconFileBack(folder, *aside);
        return posixError(error, "the icon file cannot take its name");
    }
    if (Status flagged = changeFlag(folder, *finderInfo, true); !flagged) {
        ::unlinkat(folder, kIconFileName, 0);
        putIconFileBack(folder, *aside);
        return flagged;
    }
    dropIconFileAside(folder, *aside);
    return {};
}

Status removeFolderIcon(int folder)
{
    sweepScratchFiles(folder);
    const StopRequestsHeld held;
    const Result<SavedAttribute> finderInfo = saveAttribute(folder, kFinderInfoAttribute);
    if (!finderInfo) {
        return finderInfo.error();
    }
    const Result<std::string> aside = moveIconFileAside(folder);
    if (!aside) {
        return aside.error();
    }
    if (Status cleared = changeFlag(folder, *finderInfo, false); !cleared) {
        putIconFileBack(folder, *aside);
        return cleared;
    }
    dropIconFileAside(folder, *aside);
    return {};
}

// ---- Files ----------------------------------------------------------------------------------------------------

// The record goes in the file's resource fork. A resource fork that holds something other than an earlier record
// of ours is somebody else's data: it is never overwritten.
Status setFileIcon(int file, const IconImage& image)
{
    const Result<std::string> png = iconPng(image);
    if (!png) {
        return png.error();
    }
    const Result<SavedAttribute> finderInfo = saveAttribute(file, kFinderInfoAttribute);
    if (!finderInfo) {
        return finderInfo.error();
    }
    const Result<SavedAttribute> resourceFork = saveAttribute(file, kResourceForkAttribute);
    if (!resourceFork) {
        return resourceFork.error();
    }
    if (resourceFork->value && !isOwnRecord(*resourceFork)) {
        return finderError(kForeignResourceFork, "the file's resource fork holds another program's data");
    }
    if (Status written = writeDescriptorAttribute(file, kResourceForkAttribute, iconRecord(*png)); !written) {
        restoreAttribute(file, kResourceForkAttribute, *resourceFork);
        return written;
    }
    if (Status flagged = changeFlag(file, *finderInfo, true); !flagged) {
        restoreAttribute(file, kResourceForkAttribute, *resourceFork);
        return flagged;
    }
    return {};
}

Status removeFileIcon(int file)
{
    const Result<SavedAttribute> finderInfo = saveAttribute(file, kFinderInfoAttribute);
    if (!finderInfo) {
        return finderInfo.error();
    }
    const Result<SavedAttribute> resourceFork = saveAttribute(file, kResourceForkAttribute);
    if (!resourceFork) {
        return resourceFork.error();
    }
    if (Status cleared = changeFlag(file, *finderInfo, false); !cleared) {
        return cleared;
    }
    if (isOwnRecord(*resourceFork)) {
        if (Status removed = removeDescriptorAttribute(file, kResourceForkAttribute); !removed) {
            restoreAttribute(file, kFinderInfoAttribute, *finderInfo);
            return removed;
        }
    }
    return {};
}

} // namespace

Result<IconImage> loadIconImage(const std::filesystem::path& path, int maxSide)
{
    if (!startLibrary()) {
        return imageError(1, "The picture library could not be started.");
    }
    Result<SourcePtr> source = openPicture(path, maxSide);
    if (!source) {
        return source.error();
    }
    // A damaged picture is refused rather than drawn with made-up parts.
    VipsImage* picture = vips_image_new_from_source(source->get(), "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    if (picture == nullptr) {
        vips_error_clear();
        return imageError(1, "The picture could not be decoded.");
    }
    const ImagePtr loaded(picture);
    // Turned upright by its orientation, as every viewer shows it.
    VipsImage* upright = nullptr;
    if (vips_autorot(loaded.get(), &upright, nullptr) != 0) {
        vips_error_clear();
        return imageError(1, "The picture could not be decoded.");
    }
    const ImagePtr owned(upright);
    return toIconImage(owned.get());
}

Result<IconImage> loadIconImageToFit(const std::filesystem::path& path, int fitSide, int maxSide)
{
    if (!startLibrary()) {
        return imageError(1, "The picture library could not be started.");
    }
    if (fitSide < 1) {
        return imageError(1, "The picture could not be decoded.");
    }
    Result<SourcePtr> source = openPicture(path, maxSide);
    if (!source) {
        return source.error();
    }
    // Shrinks while decoding where the format allows it and turns the picture upright by its orientation.
    VipsImage* scaled = nullptr;
    if (vips_thumbnail_source(
            source->get(),
            &scaled,
            fitSide,
            "height",
            fitSide,
            "size",
            VIPS_SIZE_DOWN,
            "option_string",
            "fail_on=error",
            nullptr) != 0) {
        vips_error_clear();
        return imageError(1, "The picture could not be decoded.");
    }
    const ImagePtr owned(scaled);
    return toIconImage(owned.get());
}

Result<std::string> iconPng(const IconImage& image)
{
    if (!isUsable(image)) {
        return imageError(1, "The image holds no usable pixels.");
    }
    // cairo only reads the pixels of a source surface.
    const SurfacePtr source(cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(image.pixels.data()), CAIRO_FORMAT_ARGB32, image.width, image.height, image.stride));
    const SurfacePtr canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSide, kIconSide));
    if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) {
        return imageError(3, "The icon could not be drawn.");
    }
    {
        const ContextPtr context(cairo_create(canvas.get()));
        const double scale =
            std::min(static_cast<double>(kIconSide) / image.width, static_cast<double>(kIconSide) / image.height);
        cairo_translate(
            context.get(), (kIconSide - image.width * scale) / 2.0, (kIconSide - image.height * scale) / 2.0);
        cairo_scale(context.get(), scale, scale);
        cairo_set_source_surface(context.get(), source.get(), 0, 0);
        cairo_pattern_t* pattern = cairo_get_source(context.get());
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        // Padding keeps the picture's edges from fading into the transparent margin.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_rectangle(context.get(), 0, 0, image.width, image.height);
        cairo_fill(context.get());
        if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
            return imageError(3, "The icon could not be drawn.");
        }
    }
    cairo_surface_flush(canvas.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(canvas.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS) {
        return imageError(3, "The icon could not be encoded.");
    }
    return png;
}

std::string iconRecord(std::string_view png)
{
    std::string record(kRecordHeader);
    record += "format png\n";
    record += "size " + std::to_string(kIconSide) + "x" + std::to_string(kIconSide) + "\n";
    record += "sha256 " + sha256Hex(png) + "\n";
    return record;
}

Status setIcon(const IconImage* image, const std::filesystem::path& path)
{
    const UniqueFd item(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status{};
    if (!item.valid() || ::fstat(item.get(), &status) != 0) {
        return posixError(errno, "the item cannot be opened");
    }
    if (S_ISDIR(status.st_mode)) {
        return image != nullptr ? setFolderIcon(item.get(), *image) : removeFolderIcon(item.get());
    }
    if (S_ISREG(status.st_mode)) {
        return image != nullptr ? setFileIcon(item.get(), *image) : removeFileIcon(item.get());
    }
    return finderError(kNotFileOrFolder, "only a folder or a regular file carries an icon");
}

IconState iconState(const std::filesystem::path& path)
{
    IconState state;
    if (const Result<std::string> info = readAttribute(path, kFinderInfoAttribute); info) {
        state.customIcon = info->size() >= kCustomIconByte + 2 &&
            (static_cast<unsigned char>((*info)[kCustomIconByte]) & kCustomIconBit) != 0;
    }
    struct stat status{};
    const bool folder = ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    // The record of a folder's icon is on its "Icon\r" file, a file's on the file itself.
    const std::filesystem::path holder = folder ? path / kIconFileName : path;
    if (const Result<std::string> record = readAttribute(holder, kResourceForkAttribute); record) {
        state.recordBytes = record->size();
    }
    return state;
}

void noteFileSystemChanged(const std::filesystem::path& path)
{
    // File managers watch with inotify and see the new "Icon\r" and the attribute changes themselves.
    static_cast<void>(path);
}

} // namespace cvii::platform::finder
