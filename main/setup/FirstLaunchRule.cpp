/*
 * Decides from what lies on disk, without writing anything, whether a home folder still needs
 * first-launch setup and whether a bundle has the resources for it.
 */
#include "main/setup/FirstLaunchRule.h"

#include <system_error>

#include "common/Files.h"
#include "common/Paths.h"

namespace cvii::setup {

namespace fs = std::filesystem;

bool isFirstLaunchNeeded(const fs::path& home)
{
    // Asked before the runtime folders: an interrupted setup may have left one behind, which alone
    // would make the home look finished.
    if (fileEntryAt(supportFolder(home) / kInitializationRecord) != FileEntry::Absent) {
        return true;
    }
    return fileEntryAt(currentRuntimeFolder(home)) == FileEntry::Absent &&
        fileEntryAt(legacyRuntimeFolder(home)) == FileEntry::Absent;
}

bool hasResourcesFolder(const platform::Bundle& bundle)
{
    // With an error code, a folder that is missing or cannot be read counts as no folder instead
    // of throwing.
    std::error_code error;
    return bundle.inBundle && fs::is_directory(bundle.resourcePath, error);
}

bool carriesFirstLaunchResources(const platform::Bundle& bundle)
{
    return hasResourcesFolder(bundle) &&
        (fileEntryAt(bundle.resourcePath / "First Launch.zip") != FileEntry::Absent ||
         fileEntryAt(bundle.resourcePath / "First Launch") != FileEntry::Absent);
}

} // namespace cvii::setup
