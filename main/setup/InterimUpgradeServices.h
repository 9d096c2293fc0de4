// The setup-and-upgrade services of a build that has no signature tool and no unpacker yet.
//
// Everything that needs neither is done for real: the decision whether first-launch setup is needed, the
// progress-window contract of running work to its end, and the live-upgrade probe. Everything that would need
// them (verifying and unpacking the packaged resources, running the engine's bootstrap and upgrade tools) fails
// with an error that the entry maps to its failure paths; nothing pretends to have set up or upgraded anything.
// The application reaches it through EngineUpgradeServices, which carries out upgrades itself and asks this class
// only for the bundle's verified resources, first-launch setup and the live-upgrade probe, until those are built.
#pragma once

#include "main/setup/UpgradeServices.h"
#include "platform/Log.h"

namespace cvii::setup {

class InterimUpgradeServices final : public UpgradeServices {
public:
    // `bundle` is the application's own bundle; `upgradeLog` must outlive this object.
    InterimUpgradeServices(platform::Bundle bundle, platform::Log& upgradeLog);

    // Fails with "CVII.Upgrade" 1: the upgrade resources cannot be unpacked by this build.
    Result<int> updateExistingInstallation(
        const std::filesystem::path& home, std::string_view mode, TestMode test) override;
    // Runs `work` on the calling thread, without a window, and returns its status (1 on an error).
    int showUpgradeProgress(const UpgradeWork& work) override;
    bool activeUpgradeProcess(pid_t pid, std::string_view identity) override;
    // Succeeds when `home` needs no setup; otherwise fails as verifiedBootstrapResources does.
    Status initializeFirstLaunch(const platform::Bundle& bundle, const std::filesystem::path& home) override;
    // "CVII.Setup" 1 without a resources folder, 3 without either resource, and 1 otherwise: this build cannot
    // check the bundle's signature, so it has no verified resources to offer.
    Result<std::filesystem::path> verifiedBootstrapResources(const platform::Bundle& bundle) override;
    Status prepareFirstLaunchWithProgress(const std::filesystem::path& home) override;

private:
    platform::Bundle bundle_;
    platform::Log& upgradeLog_;
};

} // namespace cvii::setup
