/*
 * Case-blind header lookup: a linear scan in which the first match wins.
 */
#include "platform/http/HttpTypes.h"

#include <strings.h>

namespace cvii::platform {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first because strncasecmp gets one length for both views, which need not
    // be null-terminated.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (const auto& header : headers) {
        if (equalsIgnoringCase(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

} // namespace cvii::platform
