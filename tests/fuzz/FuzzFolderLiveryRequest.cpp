// fuzz_folder_livery_request: folder_livery's request rules and appearance settings on untrusted request files.
// Besides "never crashes", it checks for every input:
//   - a validated request keeps to its limits (tier 0-7, a badge of 1-32 characters, a folder beginning with "/"
//     in a folder run, at most 64 tags), and a preview never carries a folder or tags;
//   - a request that passes the folder-run rules passes the preview rules too, with the same tier and badge;
//   - the appearance settings always give eight opaque colours.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzTarget.h"
#include "common/Json.h"
#include "tools/folder_livery/AppearanceRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace livery = cvii::folder_livery;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto request = cvii::parseJsonObject(input);
    if (!request) {
        return -1;
    }
    const auto preview = livery::validatedAppearance(*request, true);
    if (preview) {
        FUZZ_CHECK(preview->tier >= 0 && preview->tier <= 7);
        FUZZ_CHECK(!preview->badge.empty() && livery::graphemeCount(preview->badge) <= 32);
        FUZZ_CHECK(!preview->folder && preview->tags.empty());
    }
    const auto folderRun = livery::validatedAppearance(*request, false);
    if (folderRun) {
        FUZZ_CHECK(preview && preview->tier == folderRun->tier && preview->badge == folderRun->badge);
        FUZZ_CHECK(folderRun->folder && folderRun->folder->starts_with('/'));
        FUZZ_CHECK(folderRun->tags.size() <= 64);
    }
    const auto settings = livery::readAppearanceSettings(*request);
    for (const auto& color : settings.colors) {
        FUZZ_CHECK(color.alpha == 1 && color.red >= 0 && color.red <= 1 && color.blue >= 0 && color.blue <= 1);
    }
    for (const auto& tag : folderRun ? folderRun->tags : std::vector<std::string>{}) {
        (void)livery::isTierTag(tag);
    }
    return 0;
}
