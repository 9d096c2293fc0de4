/*
 * Folds the printed codes of successive frames into one run, held in the object's fields, and
 * answers the code once the run is long enough; a frame that names no article or several wipes the
 * run, while a new article, a long pause or a clock gone backwards starts another.
 */
#include "main/camera/PrintedBarcodeConsensus.h"

#include <cmath>

#include "main/camera/PrintedBarcode.h"

namespace cvii::camera {

std::optional<std::string> PrintedBarcodeConsensus::observe(const std::set<std::string>& numbers, double now)
{
    std::set<std::string> keys;
    for (const std::string& number : numbers) {
        if (PrintedBarcode::candidates(number).count(number) == 0) {
            *this = {};
            return std::nullopt;
        }
        keys.insert(PrintedBarcode::key(number));
    }
    if (!std::isfinite(now) || keys.size() != 1) {
        *this = {};
        return std::nullopt;
    }
    const std::string& k = *keys.begin();
    if (identity == k && now - last >= 0 && now - last <= 2.5) {
        // A closer read is ignored and leaves `last` alone: of reads at 0, 0.1, 0.2 and so on,
        // those at 0, 0.2, 0.4 and 0.6 count, and the one at 0.6 confirms.
        if (now - last >= 0.18) {
            last = now;
            count += 1;
            if (count >= 3 && now - first >= 0.6) {
                // Members share one key, so they differ only in leading zeros: the shortest is the code as printed.
                const std::string* shortest = nullptr;
                for (const std::string& number : numbers) {
                    if (shortest == nullptr || number.size() < shortest->size()) {
                        shortest = &number;
                    }
                }
                // The run is not reset here, so later counted reads of the same article answer
                // again.
                return *shortest;
            }
        }
        return std::nullopt;
    }
    identity = k;
    first = now;
    last = now;
    count = 1;
    return std::nullopt;
}

} // namespace cvii::camera
