/*
 * Judges the pictures a program took of its own windows by reading each PNG together with the JSON
 * widget report beside it. The pixels give the contrast of texts, and the report gives label
 * widths and missing icons. For a program still running, clickPopUps also clicks each enabled
 * pop-up, asks for new pictures by signal and reads in the new report whether the menu is shown.
 * Findings are gathered as DrawnFault values, and expectNoFaults turns them into test failures.
 * The last functions write the GTK settings that choose the dark or light look and give the
 * variable to launch the program with.
 */
#include "tests/support/DrawnWindowCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include "common/Files.h"
#include "common/Json.h"
#include "tests/support/DesktopProgram.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::test {

namespace fs = std::filesystem;

namespace {

// Text below this ratio is reported. On white, the grey 0x767676 gives about 4.54 and passes,
// while 0x777777 gives about 4.48 and does not.
constexpr double kLeastContrast = 4.5;
constexpr std::size_t kMostReportBytes = 4 * 1024 * 1024;

// The rows lie one after the other without padding, three bytes to a pixel, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // Gives 0xRRGGBB, so bytes 255, 128, 0 become 0xff8000. In a picture 100 wide, pixel (5, 2)
    // starts at byte (2 * 100 + 5) * 3 = 615. Nothing is checked here: the caller keeps x and y
    // inside the picture.
    std::uint32_t colour(int x, int y) const
    {
        const std::uint8_t* p = rgb.data() + ((static_cast<std::size_t>(y) * width) + x) * 3;
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
};

std::optional<Picture> readPicture(const fs::path& file)
{
    png_image image{};
    // libpng refuses the structure unless its version is set and the rest starts out as zero.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB; // transparent parts over black: a window's own area is opaque
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    // The size depends on the format, so the buffer can be sized only after the format has been
    // chosen above.
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for rows without padding, which is the layout colour() counts on.
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

// Relative luminance and contrast ratio as the readability guidelines define them.
double luminance(std::uint32_t colour)
{
    const auto channel = [](std::uint32_t value) {
        // The mask is needed because a shift by 8 still leaves the red byte above the green one.
        const double c = static_cast<double>(value & 0xff) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so black gives 0 and white gives 1.
    return (0.2126 * channel(colour >> 16)) + (0.7152 * channel(colour >> 8)) + (0.0722 * channel(colour));
}

double contrast(std::uint32_t a, std::uint32_t b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, and black with white gives 1.05 / 0.05 = 21; the added 0.05 also keeps black from
    // causing a division by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A member that is missing or not a number counts as 0, so a widget reported without a size has an
// empty area and its contrast is not measured.
Area areaOf(const Json& item)
{
    return {
        static_cast<int>(getInt64(item, "x").value_or(0)),
        static_cast<int>(getInt64(item, "y").value_or(0)),
        static_cast<int>(getInt64(item, "width").value_or(0)),
        static_cast<int>(getInt64(item, "height").value_or(0))};
}

// The contrast of a label's text: its background is the commonest colour of its area, its text the colour there
// that stands out most from it (the glyphs' cores; their edges are blended).
double textContrast(const Picture& picture, const Area& area)
{
    std::map<std::uint32_t, int> counts;
    // A widget may reach past the picture's edge, for example when it is partly scrolled away, so
    // only the part inside is counted; colour() must not be asked for anything else.
    const int right = std::min(area.x + area.width, picture.width);
    const int bottom = std::min(area.y + area.height, picture.height);
    for (int y = std::max(area.y, 0); y < bottom; ++y) {
        for (int x = std::max(area.x, 0); x < right; ++x) {
            ++counts[picture.colour(x, y)];
        }
    }
    if (counts.empty()) {
        // An area wholly outside the picture gives 0, which is below any real ratio, so the text
        // is reported and does not pass unseen.
        return 0;
    }
    // When two colours are equally common, the one with the lower value is taken, since the map is
    // in colour order.
    const auto background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    // An area of a single colour stays at 1, so a label whose text cannot be seen at all is
    // reported.
    double most = 1;
    for (const auto& [colour, count] : counts) {
        most = std::max(most, contrast(colour, background));
    }
    return most;
}

std::string screenName(const fs::path& picture, const std::string& appearance)
{
    std::string title = picture.stem().string(); // "003-Corvane II"
    if (title.rfind("end-", 0) == 0) {
        title.erase(0, 4);
    }
    // Only the part up to the first hyphen goes, so hyphens in the title stay: "end-003-Corvane
    // II" becomes "003-Corvane II" above and "Corvane II" here. In a name without a hyphen, npos +
    // 1 wraps to 0 and nothing is erased.
    title.erase(0, title.find('-') + 1);
    return title + " (" + appearance + ")";
}

// The widgets of the report beside `picture`, and where the picture lies in its X window.
struct Report {
    // Widget areas count from the picture's corner. Adding the surface offset turns them into
    // places in the X window, which clickPopUps needs for the pointer.
    Json widgets;
    int surfaceX = 0;
    int surfaceY = 0;
};

std::optional<Report> readReport(const fs::path& picture)
{
    fs::path file = picture;
    // "003-Corvane II.png" leads to "003-Corvane II.widgets.json". If the file does not turn up in
    // time, the read below fails and the answer is nullopt.
    file.replace_extension(".widgets.json");
    // Written just after the picture.
    waitFor([&file] { return fs::exists(file); }, std::chrono::seconds(10));
    const Result<std::string> text = readRegularFile(file, kMostReportBytes, Links::Refuse);
    if (!text) {
        return std::nullopt;
    }
    Result<Json> parsed = parseJsonObject(*text);
    const Json* widgets = parsed ? getArray(*parsed, "widgets") : nullptr;
    const Json* surface = parsed ? getArray(*parsed, "surface") : nullptr;
    if (widgets == nullptr) {
        return std::nullopt;
    }
    // The widgets are copied, because the pointer leads into `parsed`, which is gone when this
    // function returns.
    Report report{*widgets};
    // The offset is optional: without a proper pair of numbers the picture is taken to begin at
    // the window's own corner.
    if (surface != nullptr && surface->size() == 2) {
        report.surfaceX = static_cast<int>(asInt64((*surface)[0]).value_or(0));
        report.surfaceY = static_cast<int>(asInt64((*surface)[1]).value_or(0));
    }
    return report;
}

std::string described(const Json& item)
{
    // A widget without text is named by its icon, and one with neither by empty quotes, so its
    // place is then what identifies it.
    return getString(item, "kind").value_or("") + " \"" +
        getString(item, "text").value_or(getString(item, "icon").value_or("")) + "\" at " +
        std::to_string(areaOf(item).x) + "," + std::to_string(areaOf(item).y);
}

} // namespace

std::vector<DrawnFault> lookAtPicture(const fs::path& picture, const std::string& appearance)
{
    const std::string screen = screenName(picture, appearance);
    const std::optional<Picture> pixels = readPicture(picture);
    const std::optional<Report> report = readReport(picture);
    if (!pixels || !report) {
        // A picture that cannot be judged counts as a fault itself; an empty list would look like
        // a picture in order.
        return {{screen, "report", "no readable picture and widget report: " + picture.string()}};
    }
    std::vector<DrawnFault> faults;
    for (const Json& item : report->widgets) {
        const std::string kind = getString(item, "kind").value_or("");
        const Area area = areaOf(item);
        // A pop-up button draws its title on its own face.
        if ((kind == "label" || kind == "popup") && area.width > 0 && area.height > 0) {
            // A text can fail here and again in the width check below, and both faults are then
            // listed.
            if (const double ratio = textContrast(*pixels, area); ratio < kLeastContrast) {
                faults.push_back({screen, "contrast", described(item) + ": " + std::to_string(ratio) + ":1"});
            }
        }
        if (kind == "label") {
            // One pixel is allowed for rounding: for a word of 60 px a width of 59 passes and 58
            // is reported. A label without a "longestWord" is not reported.
            if (const auto word = getInt64(item, "longestWord").value_or(0); area.width + 1 < word) {
                faults.push_back(
                    {screen,
                     "width",
                     described(item) + ": " + std::to_string(area.width) + " px for a word of " + std::to_string(word) +
                         " px"});
            }
        } else if (kind == "image" && getBool(item, "missing").value_or(false)) {
            faults.push_back({screen, "symbol", described(item) + ": the theme has no such icon"});
        }
    }
    return faults;
}

std::vector<DrawnFault> lookAtPictures(const fs::path& folder, const std::string& appearance)
{
    std::vector<fs::path> pictures;
    std::error_code error;
    // A folder that is missing or holds no pictures gives no faults, so a caller that expects
    // pictures has to check for them separately.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".png") {
            pictures.push_back(entry.path());
        }
    }
    // A folder is listed in no fixed order; sorting makes the faults come out in the same order on
    // each run.
    std::sort(pictures.begin(), pictures.end());
    std::vector<DrawnFault> faults;
    for (const fs::path& picture : pictures) {
        for (DrawnFault& fault : lookAtPicture(picture, appearance)) {
            faults.push_back(std::move(fault));
        }
    }
    return faults;
}

namespace {

// Asks `pid` for pictures of its windows as they are now and tells whether the pop-up at `area` of the window
// pictured as `picture` shows its menu in the new picture.
bool showsMenu(pid_t pid, const fs::path& picture, const Area& area)
{
    // Only the number is cut off here, so `picture` has to be one taken while the program ran, not
    // one whose name begins with "end-".
    std::string title = picture.stem().string();
    title.erase(0, title.find('-') + 1);
    const fs::path folder = picture.parent_path();
    // The pictures are counted before the signal goes out. Counted afterwards, a quick new picture
    // could already be included, and the wait would then see no increase.
    const std::size_t before = picturesOf(folder, title).size();
    if (::kill(pid, SIGUSR2) != 0 ||
        !waitFor([&] { return picturesOf(folder, title).size() > before; }, std::chrono::seconds(10))) {
        return false;
    }
    // The last name has the highest number, so this is the newest picture, and readReport waits
    // for its report in turn.
    const std::optional<Report> report = readReport(picturesOf(folder, title).back());
    const auto shown = [&area](const Json& item) {
        // The pop-up is recognised by the exact place of its corner, so it must not have moved
        // since the first report was written.
        const Area at = areaOf(item);
        return getString(item, "kind") == "popup" && at.x == area.x && at.y == area.y &&
            getBool(item, "menuShown").value_or(false);
    };
    return report && std::any_of(report->widgets.begin(), report->widgets.end(), shown);
}

} // namespace

std::vector<DrawnFault> clickPopUps(
    const XvfbDisplay& display,
    pid_t pid,
    const std::string& window,
    const fs::path& picture,
    const std::string& appearance)
{
    const std::optional<Report> report = readReport(picture);
    if (!report) {
        return {{screenName(picture, appearance), "report", "no readable widget report: " + picture.string()}};
    }
    std::vector<DrawnFault> faults;
    for (const Json& item : report->widgets) {
        // A report that does not say whether the pop-up is enabled counts as yes, so the button is
        // tried.
        if (getString(item, "kind").value_or("") != "popup" || !getBool(item, "enabled").value_or(true)) {
            continue;
        }
        // With the surface at 12 and a button at 100 that is 40 wide, the click goes to x = 12 +
        // 100 + 20 = 132, and the pointer stops at 112 first.
        const Area area = areaOf(item);
        // The pointer moves in from beside the button, as a person's does (a resting pointer lets a player hide its
        // controls), and clicks.
        const int x = report->surfaceX + area.x + (area.width / 2);
        const int y = report->surfaceY + area.y + (area.height / 2);
        const bool clicked = xdotool(
                                 display,
                                 {"mousemove",
                                  "--sync",
                                  "--window",
                                  window,
                                  std::to_string(x - 20),
                                  std::to_string(y),
                                  "mousemove",
                                  "--sync",
                                  "--window",
                                  window,
                                  std::to_string(x),
                                  std::to_string(y),
                                  "click",
                                  "1"})
                                 .status == 0;
        bool opened = false;
        const auto deadline = deadlineIn(std::chrono::seconds(5));
        // The menu may need a moment to open, so each round asks for a new picture. A round can
        // itself wait for its files and so run past this deadline. A failed click skips the loop
        // and is reported as a menu that did not open.
        while (clicked && !opened && std::chrono::steady_clock::now() < deadline) {
            opened = showsMenu(pid, picture, area);
        }
        if (opened) {
            // The menu is closed again so that it does not cover the next button or take its
            // click.
            static_cast<void>(xdotool(display, {"key", "Escape"}));
        } else {
            faults.push_back({screenName(picture, appearance), "popup", described(item) + ": no menu opened"});
        }
    }
    return faults;
}

void expectNoFaults(const std::vector<DrawnFault>& faults)
{
    for (const DrawnFault& fault : faults) {
        // ADD_FAILURE lets the test go on, so one run shows all the faults in the list.
        ADD_FAILURE() << fault.screen << ": " << fault.check << ": " << fault.what;
    }
}

void setAppearance(const fs::path& configHome, const std::string& appearance)
{
    // The write below needs the folder to be there. The settings file is written as a whole, so
    // other settings it held are lost.
    fs::create_directories(configHome / "gtk-4.0");
    const Status written = writeFileAtomically(
        configHome / "gtk-4.0/settings.ini",
        std::string("[Settings]\ngtk-application-prefer-dark-theme=") + (appearance == "dark" ? "1" : "0") + "\n");
    EXPECT_TRUE(written) << written.error().message;
}

std::vector<std::string> appearanceSettings(const fs::path& scratch, const std::string& appearance)
{
    // Each appearance has its own folder, such as "config-dark", so preparing one does not change
    // the settings of a program started with the other.
    const fs::path config = scratch / ("config-" + appearance);
    setAppearance(config, appearance);
    // The file just written takes effect only for a program launched with this setting in its
    // environment.
    return {"XDG_CONFIG_HOME=" + config.string()};
}

} // namespace cvii::test
