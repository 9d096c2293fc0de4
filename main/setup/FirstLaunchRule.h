// When a home folder needs first-launch setup, and whether the application carries what setup needs.
#pragma once

#include <filesystem>

#include "platform/system/Bundle.h"

namespace cvii::setup {

// True when the first-launch record "Library/Application Support/Corvane II/.initialization-transaction.json"
// of `home` exists (setup began and did not finish), or when neither runtime folder of `home` exists. Anything
// at a path counts as existing, a dangling symbolic link too; so does a path that cannot be looked at.
bool isFirstLaunchNeeded(const std::filesystem::path& home);

// True when `bundle` has a resources folder holding an item named "First Launch.zip" or "First Launch".
bool carriesFirstLaunchResources(const platform::Bundle& bundle);

// True when `bundle` has a resources folder ("Contents/Resources" inside an "X.app" bundle).
bool hasResourcesFolder(const platform::Bundle& bundle);

} // namespace cvii::setup
