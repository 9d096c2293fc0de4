#include "platform/http/HttpTypes.h"

#include <strings.h>

namespace cvii::platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (const auto& header : headers) {
        if (header.name.size() == name.size() && strncasecmp(header.name.data(), name.data(), name.size()) == 0) {
            return header.value;
        }
    }
    return std::nullopt;
}

} // namespace cvii::platform
