// fuzz_update_feed: the feed the update server answers, read as the updater reads it (one JSON object) and checked
// into an offer. Besides "never crashes", for every offer made:
//   - the download address is exactly the origin followed by the edition's path for the offered build;
//   - the build is newer than the installed one and not older than the requested one; size and digest are in form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "common/Json.h"
#include "updater/UpdateOffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const cvii::Result<cvii::Json> feed = cvii::parseJsonObject(text);
    if (!feed) {
        return 0;
    }
    const std::string origin = "https://updates.example.test";
    for (const char* edition : {"consumer", "developer"}) {
        const cvii::Result<cvii::updater::UpdateOffer> offer =
            cvii::updater::UpdateOffer::fromFeed(*feed, edition, 5, 4, std::nullopt, {14, 0, 0}, origin);
        if (!offer) {
            FUZZ_CHECK(!offer.error().message.empty());
            continue;
        }
        FUZZ_CHECK(offer->build() >= 5 && offer->build() <= cvii::updater::kUpdateMaxBuild);
        FUZZ_CHECK(offer->url() == origin + cvii::updater::updateDownloadPath(edition, offer->build()));
        FUZZ_CHECK(offer->bytes() >= 1 && offer->bytes() <= cvii::updater::kUpdateMaxDownloadBytes);
        FUZZ_CHECK(offer->sha256().size() == 64);
        FUZZ_CHECK(offer->kind() == cvii::updater::updatePackageKind(edition));
    }
    return 0;
}
