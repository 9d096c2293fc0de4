/*
 * Builds the updater's own errors, which share code 1 and differ only in their sentence.
 */
#include "updater/UpdateError.h"

#include <utility>

namespace cvii::updater {

Error updateFailure(std::string sentence)
{
    return Error{kUpdateErrorDomain, 1, std::move(sentence)};
}

} // namespace cvii::updater
