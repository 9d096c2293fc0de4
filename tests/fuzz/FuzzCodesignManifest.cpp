// fuzz_codesign_manifest: the signature tool's manifest reader on untrusted bytes. Besides "never crashes", for every
// manifest it accepts: the one writer writes it, the written bytes read back equal, and writing again gives the same
// bytes (so a seal's bytes are a pure function of what it lists).
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "platform/tools/codesign/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    cvii::Result<cvii::codesign::Manifest> manifest = cvii::codesign::parseManifest(bytes);
    if (!manifest) {
        FUZZ_CHECK(manifest.error().domain == "codesign");
        return -1;
    }
    // What the display prints one per line holds no line break.
    FUZZ_CHECK(!manifest->identifier.empty() && cvii::codesign::isPrintableText(manifest->identifier));
    FUZZ_CHECK(cvii::codesign::isMainExecutablePath(manifest->executable));
    FUZZ_CHECK(!manifest->team || cvii::codesign::isTeamIdentifier(*manifest->team));
    for (const auto& [path, record] : manifest->inventory.files) {
        FUZZ_CHECK(!path.empty() && path.front() != '/' && record.mode <= 07777 && record.sha256.size() == 64);
    }
    cvii::Result<std::string> written = cvii::codesign::writeManifest(*manifest);
    FUZZ_CHECK(written.has_value());
    cvii::Result<cvii::codesign::Manifest> reread = cvii::codesign::parseManifest(*written);
    FUZZ_CHECK(reread.has_value() && *reread == *manifest);
    cvii::Result<std::string> again = cvii::codesign::writeManifest(*reread);
    FUZZ_CHECK(again.has_value() && *again == *written);
    return 0;
}
