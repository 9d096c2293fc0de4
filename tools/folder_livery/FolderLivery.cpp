#include "tools/folder_livery/FolderLivery.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "common/Files.h"
#include "common/Json.h"
#include "common/PropertyList.h"
#include "platform/finder/FinderAttributes.h"
#include "tools/folder_livery/AppearanceRules.h"
#include "tools/folder_livery/Icon.h"

namespace cvii::folder_livery {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;
constexpr std::string_view kPreviewOption = "--preview";
constexpr std::string_view kMacDefault = "mac-default";

// Ends a run before anything is changed: one sentence and status 2.
ToolOutcome rejectAppearance(std::string_view sentence)
{
    return ToolOutcome{static_cast<int>(ExitStatus::Refused), "", std::string(sentence) + '\n'};
}

// The sentence of a failed step, with the error's domain and code.
std::string failure(std::string_view what, const std::string& domain, int code)
{
    return std::string(what) + " (" + domain + ' ' + std::to_string(code) + ").";
}

// Ends a run after a step failed: one sentence naming the step, with the error's domain and code, and status 1.
ToolOutcome fail(std::string_view what, const std::string& domain, int code)
{
    return ToolOutcome{static_cast<int>(ExitStatus::Failed), "", failure(what, domain, code) + '\n'};
}

// A cause as part of a sentence.
std::string withoutFullStop(std::string text)
{
    if (text.ends_with('.')) {
        text.pop_back();
    }
    return text;
}

// The last step, writing the result, fails only when it is printed: its sentence is kept for then.
constexpr std::string_view kResultUnwritten = "The result could not be written (FolderResult 1).";

// The whole value of an attribute, or nothing when it cannot be read.
std::optional<std::string> attr(const fs::path& path, std::string_view name)
{
    auto value = finder::readAttribute(path, name);
    if (!value) {
        return std::nullopt;
    }
    return std::move(*value);
}

std::vector<std::string> decodedTags(const std::optional<std::string>& value)
{
    if (!value) {
        return {};
    }
    auto tags = decodeStringArray(*value);
    return tags ? std::move(*tags) : std::vector<std::string>{};
}

} // namespace

fs::path assetsFolderFor(const std::string& programPath)
{
    fs::path folder = fs::path(programPath).parent_path();
    if (folder.is_relative()) {
        std::error_code error;
        const fs::path current = fs::current_path(error);
        folder = current / folder;
    }
    return folder / "appearance-assets";
}

namespace {

ToolOutcome decorate(const std::vector<std::string>& arguments, const SetIcon& setIcon)
{
    if (arguments.size() < 2) {
        return rejectAppearance("A folder appearance request is required. No folder was changed.");
    }

    const fs::path requestURL = arguments[1];
    const auto text = readRegularFile(requestURL, kMaxRequestBytes, Links::Follow);
    const auto request = text ? parseJsonObject(*text) : Result<Json>(text.error());
    if (!request) {
        return rejectAppearance("The folder appearance request could not be read. No folder was changed.");
    }

    const auto previewAt = std::find(arguments.begin(), arguments.end(), kPreviewOption);
    const bool preview = previewAt != arguments.end();
    const auto validated = validatedAppearance(*request, preview);
    if (!validated) {
        return rejectAppearance("The folder appearance settings are invalid. No folder was changed.");
    }

    const fs::path base = assetsFolderFor(arguments[0]);
    const AppearanceSettings settings = readAppearanceSettings(*request);
    const Rgba& tierColor = settings.colors[static_cast<std::size_t>(validated->tier)];

    if (preview && previewAt + 1 != arguments.end()) {
        const fs::path output = *(previewAt + 1);
        const SurfacePtr image = make(tierColor, validated->badge, settings, base);
        const auto png = pngOf(image.get());
        if (!png) {
            return fail("The preview image could not be made", png.error().domain, png.error().code);
        }
        if (const Status written = writeFileAtomically(output, *png, 0644); !written) {
            return fail("The preview could not be written", written.error().domain, written.error().code);
        }
        return ToolOutcome{static_cast<int>(ExitStatus::Done), "", ""};
    }

    if (!validated->folder) {
        return rejectAppearance("Choose a folder for this appearance. No folder was changed.");
    }
    const std::string& folderPath = *validated->folder;
    const fs::path folder = folderPath;
    std::error_code statError;
    if (!fs::is_directory(fs::status(folder, statError))) {
        return rejectAppearance("The folder is unavailable. No folder was changed.");
    }

    // Only an absent attribute means "no tags": a tag list that exists but cannot be read now would be
    // overwritten without the user's own tags.
    auto before = finder::readAttribute(folder, finder::kTagsAttribute);
    if (!before && before.error().code != ENODATA) {
        return fail("The folder's tags could not be read", "FolderTags", before.error().code);
    }
    const std::vector<std::string> oldTags =
        decodedTags(before ? std::optional<std::string>(std::move(*before)) : std::nullopt);
    std::vector<std::string> tags;
    for (const std::string& tag : oldTags) {
        if (!isTierTag(tag)) {
            tags.push_back(tag);
        }
    }
    tags.insert(tags.end(), validated->tags.begin(), validated->tags.end());

    const auto data = encodeStringArray(tags);
    if (!data) {
        return fail("The folder's tags could not be encoded", data.error().domain, data.error().code);
    }
    if (const Status saved = finder::writeAttribute(folder, finder::kTagsAttribute, *data); !saved) {
        return fail("The folder's tags could not be written", "FolderTags", saved.error().code);
    }

    const bool removesIcon = settings.design == kMacDefault;
    Status iconSet;
    if (removesIcon) {
        iconSet = setIcon(nullptr, folder);
    } else {
        const SurfacePtr drawn = make(tierColor, validated->badge, settings, base);
        const finder::IconImage image = iconImageOf(drawn.get());
        iconSet = setIcon(&image, folder);
    }
    if (!iconSet) {
        return fail("The folder's icon could not be set: " + withoutFullStop(iconSet.error().message), "FolderIcon", 1);
    }
    finder::noteFileSystemChanged(folder);

    const std::vector<std::string> actual = decodedTags(attr(folder, finder::kTagsAttribute));
    const finder::IconState icon = finder::iconState(folder);
    const std::size_t iconBytes = icon.recordBytes;
    const bool flag = icon.customIcon;

    const bool verified = tags == actual && (removesIcon ? !flag : flag && iconBytes > 0);
    if (!verified) {
        return fail("The folder's tags and icon did not read back as written", "AppearanceVerification", 1);
    }

    Json result = Json::object();
    result["badge"] = validated->badge;
    result["folder"] = folderPath;
    result["icon_bytes"] = static_cast<std::uint64_t>(iconBytes);
    result["tags"] = actual;
    result["verified"] = true;
    result["video_tier"] = validated->tier;
    const auto resultData = writeJson(result);
    if (!resultData) {
        return fail("The result could not be encoded", resultData.error().domain, resultData.error().code);
    }
    return ToolOutcome{static_cast<int>(ExitStatus::Done), *resultData, ""};
}

} // namespace

int run(const std::vector<std::string>& arguments, Streams& streams, const SetIcon& setIcon)
{
    ToolOutcome outcome;
    try {
        outcome = decorate(arguments, setIcon);
    } catch (...) {
        outcome = ToolOutcome{
            static_cast<int>(ExitStatus::Failed),
            "",
            "The folder appearance could not be applied because of an unexpected error.\n"};
    }
    releaseDrawingCaches();
    return printOutcome(outcome, streams, UnwrittenResult{static_cast<int>(ExitStatus::Failed), kResultUnwritten});
}

} // namespace cvii::folder_livery
