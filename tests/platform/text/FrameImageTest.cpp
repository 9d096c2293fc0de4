/*
 * Feeds encoded images to decodeFrameImage and readFrameImage and checks the pixels or the error
 * that comes back. The input is either a frame rendered by the test support, often cut or patched
 * at chosen offsets, or bytes built here, such as a PNG that announces a false size or a JPEG with
 * a chosen number of scans. Decoder errors are compared as FrameImageError through codeOf, whereas
 * errors from opening a file carry the POSIX domain and an errno value.
 */
#include "platform/text/FrameImage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include "tests/support/Sandbox.h"
#include "tests/support/text/RenderedFrame.h"
#include "tests/support/text/StandardErrorCapture.h"

namespace cvii::platform::text {
namespace {

namespace fs = std::filesystem;
using test::FrameFormat;
using test::Sandbox;

// The decoding tests expect 320 x 120 back and read the corner pixel at 319, 119, so a change of
// size here has to be made there too.
const test::FrameText kSmallCard{{"FRAME"}, 320, 120, 40, true};

// The checksum that ends each PNG chunk. The register starts as all ones and is inverted at the
// end; libpng reports an error for a critical chunk whose checksum is wrong.
std::uint32_t crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char c : bytes) {
        // Plain char may be signed: without the cast a byte such as 0x89 would be sign-extended
        // and disturb the upper 24 bits.
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // Subtracting the low bit from zero gives a mask of all ones when it is set and zero
            // when it is not, so the polynomial is applied without a branch.
            crc = (crc >> 1U) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// PNG stores integers with the most significant byte first: 320 is 0x140 and becomes 00 00 01 40.
std::string bigEndian32(std::uint32_t value)
{
    return {
        static_cast<char>(value >> 24U),
        static_cast<char>(value >> 16U),
        static_cast<char>(value >> 8U),
        static_cast<char>(value)};
}

std::string pngChunk(std::string_view type, std::string_view data)
{
    // The checksum covers type and data together, while the length in front counts the data alone.
    const std::string body = std::string(type) + std::string(data);
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + body + bigEndian32(crc32(body));
}

// A PNG whose header announces width x height (8-bit RGB) but whose pixel data is a few stray bytes.
std::string pngClaiming(std::uint32_t width, std::uint32_t height)
{
    // The length 5 is given because the literal contains zero bytes, at which a string made from
    // the bare pointer would end.
    const std::string header = bigEndian32(width) + bigEndian32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    // The pixel data is too short for any picture, so a header that passes the size check still
    // fails later. That is how the size tests tell Damaged from TooLarge.
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", "\x78\x9c") +
        pngChunk("IEND", "");
}

// A 16 x 16 grey progressive JPEG whose coefficients come one at a time: a DC scan and one scan per AC
// coefficient (64 scans), and with `refined` each of those again at full precision (128 scans).
std::string progressiveJpeg(bool refined)
{
    std::vector<jpeg_scan_info> scans;
    // With refined, the first pass holds back the lowest bit of each coefficient and the second
    // pass supplies it.
    const int firstShift = refined ? 1 : 0;
    // The fields are component count, component indices, first and last coefficient, then the
    // previous and the current bit shift. DC needs its own scan because progressive JPEG does not
    // allow it to share one with AC coefficients.
    scans.push_back({1, {0}, 0, 0, 0, firstShift});
    for (int k = 1; k < 64; ++k) {
        scans.push_back({1, {0}, k, k, 0, firstShift});
    }
    if (refined) {
        // Going from shift 1 to shift 0 adds exactly the one bit that the first pass left out.
        scans.push_back({1, {0}, 0, 0, 1, 0});
        for (int k = 1; k < 64; ++k) {
            scans.push_back({1, {0}, k, k, 1, 0});
        }
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // Has to be set before jpeg_create_compress, which already reports its errors through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer makes jpeg_mem_dest allocate one. Both variables must outlive the compression,
    // since jpeg_finish_compress writes the final pointer and size into them.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // Needs in_color_space beforehand and clears any scan script, so the script is installed after
    // it. The library keeps only the pointer, so scans has to live until compression ends.
    jpeg_set_defaults(&info);
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    std::array<unsigned char, 16> row{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Both terms stay below 256, so the result fits a byte: x = 3 and y = 5 give 48 ^ 40 =
            // 24.
            row.at(static_cast<std::size_t>(x)) = static_cast<unsigned char>((x * 16) ^ (y * 8));
        }
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&info, &rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copied after finishing, when size is final, and before the buffer is released.
    std::string jpeg(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer); // NOLINT(cppcoreguidelines-no-malloc): jpeg_mem_dest allocates with malloc
    return jpeg;
}

std::string errorText(const Error& error)
{
    return error.domain + " " + std::to_string(error.code) + ": " + error.message;
}

class FrameImageTest : public test::SandboxedTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test::dejaVuInstalled()) << "fonts-dejavu-core is not installed"; }

    // Goes through a sandbox file, and the counter gives each call a name of its own. A failed
    // write is recorded but does not end the test, because ASSERT macros cannot be used in a
    // function that returns a value.
    std::string encoded(FrameFormat format, const test::FrameText& text = kSmallCard)
    {
        const auto path = sandbox().path("encoded-" + std::to_string(counter_++));
        EXPECT_TRUE(test::writeFrame(path, text, format));
        return Sandbox::readFile(path);
    }

    // The decoder's error, or nullopt when it decoded.
    static std::optional<FrameImageError> codeOf(const Result<FrameImage>& result)
    {
        if (result) {
            return std::nullopt;
        }
        // Ignores the domain, so it suits decoder errors only; the code of a POSIX error is an
        // errno value and is compared directly.
        return static_cast<FrameImageError>(result.error().code);
    }

private:
    int counter_ = 0;
};

TEST_F(FrameImageTest, DecodesEveryFormatItReads)
{
    struct Case {
        std::string_view name;
        FrameFormat format;
        bool colour;
    };
    const auto cases = std::to_array<Case>({
        {"PNG", FrameFormat::Png, true},
        {"grey PNG", FrameFormat::GreyPng, false},
        {"PNG with alpha", FrameFormat::AlphaPng, true},
        {"JPEG", FrameFormat::Jpeg, true},
        {"TIFF", FrameFormat::Tiff, true},
        {"BMP", FrameFormat::Bmp, true},
        {"WebP", FrameFormat::WebP, true},
        {"PNM", FrameFormat::Pnm, true},
        {"JPEG 2000", FrameFormat::Jpeg2000, true},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = decodeFrameImage(encoded(c.format));
        ASSERT_TRUE(image) << errorText(image.error());
        EXPECT_EQ(image->width(), 320);
        EXPECT_EQ(image->height(), 120);
        EXPECT_EQ(image->isColour(), c.colour);
        // The ground is near black and the lettering near white, whatever the format made of the edges.
        int darkest = 255;
        int brightest = 0;
        for (int y = 0; y < image->height(); ++y) {
            for (int x = 0; x < image->width(); ++x) {
                darkest = std::min<int>(darkest, image->greyAt(x, y));
                brightest = std::max<int>(brightest, image->greyAt(x, y));
            }
        }
        // The bounds leave room for lossy formats, and together they catch a frame that came out
        // as one flat shade.
        EXPECT_LT(darkest, 40);
        EXPECT_GT(brightest, 200);
        EXPECT_LT(image->greyAt(0, 0), 40); // the top-left corner is ground
        EXPECT_LT(image->greyAt(319, 119), 40); // and so is the bottom-right one: rows are not shifted
    }
}

TEST_F(FrameImageTest, TransparencyIsCompositedOverWhite)
{
    // Black everywhere; fully transparent on the left half, half transparent on the right.
    Pix* pix = pixCreate(40, 10, 32);
    // Leptonica assumes three samples per pixel at 32 bits; with four, pixWrite keeps the alpha
    // channel in the PNG.
    pixSetSpp(pix, 4);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 40; ++x) {
            l_uint32 pixel = 0;
            composeRGBAPixel(0, 0, 0, x < 20 ? 0 : 128, &pixel);
            pixSetPixel(pix, x, y, pixel);
        }
    }
    const auto path = sandbox().path("transparent.png");
    ASSERT_EQ(pixWrite(path.c_str(), pix, IFF_PNG), 0);
    pixDestroy(&pix);

    const auto image = readFrameImage(path);
    ASSERT_TRUE(image) << errorText(image.error());
    // True although each pixel is black, so the flag does not say whether the picture shows any
    // hue.
    EXPECT_TRUE(image->isColour());
    // Black at alpha 0 leaves the white ground, 255. At alpha 128 it leaves 255 - 128 = 127, with
    // 2 either way for rounding.
    EXPECT_EQ(image->greyAt(0, 0), 255);
    EXPECT_NEAR(image->greyAt(39, 9), 127, 2);
}

TEST_F(FrameImageTest, GifIsNotRead)
{
    // The GIF is whole, so the refusal comes from its format and not from damage.
    EXPECT_EQ(codeOf(decodeFrameImage(encoded(FrameFormat::Gif))), FrameImageError::UnknownFormat);
}

TEST_F(FrameImageTest, DataThatIsNoImageIsAnUnknownFormat)
{
    // The last two inputs are the beginnings of real signatures, four of PNG's eight bytes and two
    // of JPEG's; that little must count as unknown, not as damaged.
    for (const std::string& data :
         {std::string(),
          std::string("x"),
          std::string("hello world\n"),
          std::string(64, '\0'),
          std::string(R"(["not","an","image"])"),
          std::string("\x89PNG", 4),
          std::string("\xFF\xD8", 2)}) {
        SCOPED_TRACE(data);
        EXPECT_EQ(codeOf(decodeFrameImage(data)), FrameImageError::UnknownFormat);
    }
}

TEST_F(FrameImageTest, SizeLimitsAreCheckedBeforeDecoding)
{
    // The claimed sizes would need gigabytes; refused from the header, nothing is allocated for them.
    struct Case {
        std::string_view name;
        std::uint32_t width;
        std::uint32_t height;
        FrameImageError expected;
    };
    // The rows sit on both sides of each limit: 16384 passes and 16385 does not, 6324 squared
    // passes and 6325 squared does not. Damaged means that the size limits were not what refused
    // the file; in the last two rows the header itself is already unacceptable to libpng.
    const auto cases = std::to_array<Case>({
        {"widest side", 16384, 1, FrameImageError::Damaged}, // within the limits; the data is what fails
        {"one column too wide", 16385, 1, FrameImageError::TooLarge},
        {"one row too tall", 1, 16385, FrameImageError::TooLarge},
        {"most pixels", 6324, 6324, FrameImageError::Damaged}, // 39,992,976 pixels
        {"too many pixels", 6325, 6325, FrameImageError::TooLarge}, // 40,005,625 pixels
        {"huge", 100000, 100000, FrameImageError::TooLarge},
        {"PNG's own largest", 0x7FFFFFFF, 0x7FFFFFFF, FrameImageError::Damaged}, // beyond libpng's own limit
        {"no width", 0, 10, FrameImageError::Damaged},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codeOf(decodeFrameImage(pngClaiming(c.width, c.height))), c.expected);
    }
}

TEST_F(FrameImageTest, SizeLimitsHoldForEveryHeaderReader)
{
    // JPEG: the frame header's height and width, patched into a real file.
    std::string jpeg = encoded(FrameFormat::Jpeg);
    const auto frameHeader = jpeg.find("\xFF\xC0");
    // Stops here when the marker is absent: npos + 5 would wrap round to 4 and the patch would
    // land near the start of the file.
    ASSERT_NE(frameHeader, std::string::npos);
    // Marker, segment length and precision take five bytes, so height starts at offset 5 and width
    // follows, each with the high byte first.
    jpeg.replace(frameHeader + 5, 4, std::string("\x4E\x20\x4E\x20", 4)); // 20000 x 20000
    EXPECT_EQ(codeOf(decodeFrameImage(jpeg)), FrameImageError::TooLarge);

    // BMP: width and height in the information header; a negative height means top-down rows.
    std::string bmp = encoded(FrameFormat::Bmp);
    // Both fields are little-endian, width at 18 and height at 22; -20000 is 0xFFFFB1E0. The limit
    // has to look at the magnitude, since a negative height compared as it stands would be below
    // any maximum.
    bmp.replace(18, 8, std::string("\x20\x4E\x00\x00\xE0\xB1\xFF\xFF", 8)); // 20000 x -20000
    EXPECT_EQ(codeOf(decodeFrameImage(bmp)), FrameImageError::TooLarge);

    // PNM through leptonica's header reader.
    EXPECT_EQ(codeOf(decodeFrameImage("P5\n20000 20000\n255\n" + std::string(64, '\0'))), FrameImageError::TooLarge);

    // WebP: a lossy frame is at most 16383 on a side, but 16383 x 16383 has too many pixels.
    std::string webp = encoded(FrameFormat::WebP);
    const auto startCode = webp.find("\x9D\x01\x2A");
    ASSERT_NE(startCode, std::string::npos);
    // Width and height follow the three-byte start code as 14-bit little-endian values. 0x3FFF is
    // 16383, and its square is 268,402,689 pixels.
    webp.replace(startCode + 3, 4, std::string("\xFF\x3F\xFF\x3F", 4));
    EXPECT_EQ(codeOf(decodeFrameImage(webp)), FrameImageError::TooLarge);
}

TEST_F(FrameImageTest, DamagedDataIsRefused)
{
    const std::string png = encoded(FrameFormat::Png);
    EXPECT_EQ(codeOf(decodeFrameImage(png.substr(0, png.size() / 2))), FrameImageError::Damaged);
    std::string flipped = png;
    // XOR with a nonzero mask changes the byte whatever it was, which gives a file of full length
    // with wrong content beside the one cut in half.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
    EXPECT_EQ(codeOf(decodeFrameImage(flipped)), FrameImageError::Damaged);

    const std::string tiff = encoded(FrameFormat::Tiff);
    EXPECT_EQ(codeOf(decodeFrameImage(tiff.substr(0, 64))), FrameImageError::Damaged);
    const std::string jpeg = encoded(FrameFormat::Jpeg);
    // Forty bytes cannot even hold one quantisation table of 64 entries, so there are no rows to
    // show, unlike in the next test.
    EXPECT_EQ(codeOf(decodeFrameImage(jpeg.substr(0, 40))), FrameImageError::Damaged);
}

TEST_F(FrameImageTest, AJpegCutShortShowsWhatItHolds)
{
    // Like other image loaders: the rows that are missing come out grey, and the frame is still read.
    const std::string jpeg = encoded(FrameFormat::Jpeg);
    const auto image = decodeFrameImage(jpeg.substr(0, jpeg.size() * 3 / 5));
    ASSERT_TRUE(image) << errorText(image.error());
    // The size comes from the header, which survives the cut, so the full frame is expected
    // although only three fifths of the bytes are there.
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->height(), 120);
}

TEST_F(FrameImageTest, AProgressiveJpegWithTooManyScansIsRefused)
{
    // No encoder writes a hundred scans; a file that holds more would keep the decoder busy for nothing.
    const auto fine = decodeFrameImage(progressiveJpeg(false));
    // 64 scans must pass and 128 must not, so the decoder's limit may lie anywhere between. The
    // refused file is complete; Damaged also stands for going over this limit.
    ASSERT_TRUE(fine) << errorText(fine.error());
    EXPECT_EQ(fine->width(), 16);
    EXPECT_EQ(codeOf(decodeFrameImage(progressiveJpeg(true))), FrameImageError::Damaged);
}

TEST_F(FrameImageTest, BrokenFilesOfEveryFormatWriteNothingOnStandardError)
{
    std::vector<std::string> inputs;
    for (const auto format :
         {FrameFormat::Png,
          FrameFormat::GreyPng,
          FrameFormat::AlphaPng,
          FrameFormat::Jpeg,
          FrameFormat::Tiff,
          FrameFormat::Bmp,
          FrameFormat::WebP,
          FrameFormat::Pnm,
          FrameFormat::Jpeg2000,
          FrameFormat::Gif}) {
        const std::string whole = encoded(format);
        inputs.push_back(whole.substr(0, whole.size() / 2));
        inputs.push_back(whole.substr(0, 40));
        std::string noisy = whole;
        // Leaves the first 40 bytes, and with them the signature, intact and then alters bytes 40,
        // 137, 234 and so on, so the damage lies in what follows.
        for (std::size_t at = 40; at < noisy.size(); at += 97) {
            noisy[at] = static_cast<char>(noisy[at] ^ 0x5A);
        }
        inputs.push_back(noisy);
    }
    // Starts after all inputs are encoded, so that nothing an encoder prints is counted against
    // the decoder.
    test::StandardErrorCapture capture(sandbox().path("stderr"));
    for (const auto& input : inputs) {
        (void)decodeFrameImage(input);
    }
    // Results were ignored above because some broken inputs may still decode. Libraries such as
    // libjpeg and leptonica print their messages to standard error by default, so this fails if
    // one of them is left unsilenced.
    EXPECT_EQ(capture.finish(), "");
}

TEST_F(FrameImageTest, ReadsFilesAndFollowsLinks)
{
    const auto path = sandbox().path("frame.jpg");
    ASSERT_TRUE(test::writeFrame(path, kSmallCard, FrameFormat::Jpeg));
    const auto link = sandbox().makeSymlink("link.jpg", path);
    for (const auto& candidate : {path, link}) {
        const auto image = readFrameImage(candidate);
        ASSERT_TRUE(image) << errorText(image.error());
        EXPECT_EQ(image->width(), 320);
    }
}

TEST_F(FrameImageTest, FilesThatAreNotRegularOrTooLargeAreRefused)
{
    struct Case {
        std::string_view name;
        fs::path path;
        int error;
    };
    const auto big = sandbox().path("big.png");
    {
        // Sparse: one byte over the limit without using the disk.
        const auto file = sandbox().writeFile("big.png", "");
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxFrameFileBytes + 1)), 0);
    }
    // The dangling link reports ENOENT like the missing file because links are followed. The big
    // file holds nothing but zeros, so EFBIG also shows that its size is judged before its
    // content, which would otherwise be an unknown format.
    const auto cases = std::to_array<Case>({
        {"missing", sandbox().path("missing.png"), ENOENT},
        {"folder", sandbox().makeFolder("folder.png"), EINVAL},
        {"FIFO", sandbox().makeFifo("pipe.png"), EINVAL}, // opened without blocking, then refused
        {"dangling link", sandbox().makeSymlink("dangling.png", sandbox().path("nothing")), ENOENT},
        {"over the size limit", big, EFBIG},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = readFrameImage(c.path);
        // Ends the test on success, when there would be no error for the next lines to read.
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().domain, "POSIX");
        EXPECT_EQ(image.error().code, c.error);
    }
}

} // namespace
} // namespace cvii::platform::text
