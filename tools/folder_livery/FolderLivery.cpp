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

// A run stops at the first step that fails, with an error of this domain: its code is the exit status and its
// message the one sentence for standard error.
constexpr std::string_view kStopDomain = "folder_livery";

// Stops a run before anything is changed: one sentence and status 2.
Error refusal(std::string_view sentence)
{
    return Error{std::string(kStopDomain), static_cast<int>(ExitStatus::Refused), std::string(sentence)};
}

// The sentence of a failed step, with the error's domain and code.
std::string failure(std::string_view what, const std::string& domain, int code)
{
    return std::string(what) + " (" + domain + ' ' + std::to_string(code) + ").";
}

// Stops a run after a step failed: one sentence naming the step, with the error's domain and code, and status 1.
Error stepFailure(std::string_view what, const std::string& domain, int code)
{
    return Error{std::string(kStopDomain), static_cast<int>(ExitStatus::Failed), failure(what, domain, code)};
}

ToolOutcome stopped(const Error& stop)
{
    return ToolOutcome{stop.code, "", stop.message + '\n'};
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

// What a run draws: the validated request, its appearance settings and the folder of the logos.
struct Appearance {
    ValidatedRequest request;
    AppearanceSettings settings;
    fs::path assets;

    SurfacePtr draw() const
    {
        return make(settings.colors[static_cast<std::size_t>(request.tier)], request.badge, settings, assets);
    }
};

// The request named by the arguments, read and validated; refused when there is none or it is not usable.
Result<Appearance> readAppearance(const std::vector<std::string>& arguments, bool preview)
{
    if (arguments.size() < 2) {
        return refusal("A folder appearance request is required. No folder was changed.");
    }
    const auto text = readRegularFile(arguments[1], kMaxRequestBytes, Links::Follow);
    const auto request = text ? parseJsonObject(*text) : Result<Json>(text.error());
    if (!request) {
        return refusal("The folder appearance request could not be read. No folder was changed.");
    }
    auto validated = validatedAppearance(*request, preview);
    if (!validated) {
        return refusal("The folder appearance settings are invalid. No folder was changed.");
    }
    return Appearance{std::move(*validated), readAppearanceSettings(*request), assetsFolderFor(arguments[0])};
}

// The icon drawn into a PNG file at `output`.
Status writePreview(const Appearance& appearance, const fs::path& output)
{
    const SurfacePtr image = appearance.draw();
    const auto png = pngOf(image.get());
    if (!png) {
        return stepFailure("The preview image could not be made", png.error().domain, png.error().code);
    }
    if (const Status written = writeFileAtomically(output, *png, 0644); !written) {
        return stepFailure("The preview could not be written", written.error().domain, written.error().code);
    }
    return {};
}

// The folder the request names; refused when there is none or it is not a folder.
Result<fs::path> chosenFolder(const ValidatedRequest& request)
{
    if (!request.folder) {
        return refusal("Choose a folder for this appearance. No folder was changed.");
    }
    const fs::path folder = *request.folder;
    std::error_code statError;
    if (!fs::is_directory(fs::status(folder, statError))) {
        return refusal("The folder is unavailable. No folder was changed.");
    }
    return folder;
}

// Replaces the folder's tier tags with `tierTags`, keeping the user's own tags, and answers the tags written.
Result<std::vector<std::string>> retag(const fs::path& folder, const std::vector<std::string>& tierTags)
{
    // Only an absent attribute means "no tags": a tag list that exists but cannot be read now would be
    // overwritten without the user's own tags.
    auto before = finder::readAttribute(folder, finder::kTagsAttribute);
    if (!before && before.error().code != ENODATA) {
        return stepFailure("The folder's tags could not be read", "FolderTags", before.error().code);
    }
    const std::vector<std::string> oldTags =
        decodedTags(before ? std::optional<std::string>(std::move(*before)) : std::nullopt);
    std::vector<std::string> tags;
    for (const std::string& tag : oldTags) {
        if (!isTierTag(tag)) {
            tags.push_back(tag);
        }
    }
    tags.insert(tags.end(), tierTags.begin(), tierTags.end());

    const auto data = encodeStringArray(tags);
    if (!data) {
        return stepFailure("The folder's tags could not be encoded", data.error().domain, data.error().code);
    }
    if (const Status saved = finder::writeAttribute(folder, finder::kTagsAttribute, *data); !saved) {
        return stepFailure("The folder's tags could not be written", "FolderTags", saved.error().code);
    }
    return tags;
}

bool removesIcon(const Appearance& appearance)
{
    return appearance.settings.design == kMacDefault;
}

// Gives the folder the drawn icon, or takes its custom icon away for the design that means the system's own.
Status applyIcon(const Appearance& appearance, const fs::path& folder, const SetIcon& setIcon)
{
    Status iconSet;
    if (removesIcon(appearance)) {
        iconSet = setIcon(nullptr, folder);
    } else {
        const SurfacePtr drawn = appearance.draw();
        const finder::IconImage image = iconImageOf(drawn.get());
        iconSet = setIcon(&image, folder);
    }
    if (!iconSet) {
        return stepFailure(
            "The folder's icon could not be set: " + withoutFullStop(iconSet.error().message), "FolderIcon", 1);
    }
    return {};
}

// What the folder reads back as once its tags and icon are written.
struct ReadBack {
    std::vector<std::string> tags;
    std::size_t iconBytes = 0;
};

// Reads the folder's tags and icon back; they must be `tags` and a custom icon (none when it was removed).
Result<ReadBack> readBack(const fs::path& folder, const std::vector<std::string>& tags, bool iconRemoved)
{
    ReadBack actual{decodedTags(attr(folder, finder::kTagsAttribute))};
    const finder::IconState icon = finder::iconState(folder);
    actual.iconBytes = icon.recordBytes;
    const bool flag = icon.customIcon;
    const bool verified = tags == actual.tags && (iconRemoved ? !flag : flag && actual.iconBytes > 0);
    if (!verified) {
        return stepFailure("The folder's tags and icon did not read back as written", "AppearanceVerification", 1);
    }
    return actual;
}

Result<std::string> resultText(const ValidatedRequest& request, const ReadBack& actual)
{
    Json result = Json::object();
    result["badge"] = request.badge;
    result["folder"] = *request.folder;
    result["icon_bytes"] = static_cast<std::uint64_t>(actual.iconBytes);
    result["tags"] = actual.tags;
    result["verified"] = true;
    result["video_tier"] = request.tier;
    auto text = writeJson(result);
    if (!text) {
        return stepFailure("The result could not be encoded", text.error().domain, text.error().code);
    }
    return text;
}

// Tags the folder and sets its icon, then checks both; answers the result to print.
Result<std::string> decorateFolder(const Appearance& appearance, const SetIcon& setIcon)
{
    const Result<fs::path> folder = chosenFolder(appearance.request);
    if (!folder) {
        return folder.error();
    }
    const Result<std::vector<std::string>> tags = retag(*folder, appearance.request.tags);
    if (!tags) {
        return tags.error();
    }
    if (const Status iconSet = applyIcon(appearance, *folder, setIcon); !iconSet) {
        return iconSet.error();
    }
    finder::noteFileSystemChanged(*folder);
    const Result<ReadBack> actual = readBack(*folder, *tags, removesIcon(appearance));
    if (!actual) {
        return actual.error();
    }
    return resultText(appearance.request, *actual);
}

ToolOutcome decorate(const std::vector<std::string>& arguments, const SetIcon& setIcon)
{
    const auto previewAt = std::find(arguments.begin(), arguments.end(), kPreviewOption);
    const bool preview = previewAt != arguments.end();
    const Result<Appearance> appearance = readAppearance(arguments, preview);
    if (!appearance) {
        return stopped(appearance.error());
    }
    if (preview && previewAt + 1 != arguments.end()) {
        if (const Status written = writePreview(*appearance, *(previewAt + 1)); !written) {
            return stopped(written.error());
        }
        return ToolOutcome{static_cast<int>(ExitStatus::Done), "", ""};
    }
    const Result<std::string> result = decorateFolder(*appearance, setIcon);
    if (!result) {
        return stopped(result.error());
    }
    return ToolOutcome{static_cast<int>(ExitStatus::Done), *result, ""};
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
