// The player's notifications use the common subscription token and callback list.
#pragma once

#include "platform/core/Subscription.h"

namespace cvii::platform {

using MediaSubscription = Subscription;

} // namespace cvii::platform
