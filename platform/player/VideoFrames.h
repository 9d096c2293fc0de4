// A player's pictures for a view to draw: the frame source a view draws from, which the kit knows too.
#pragma once

#include "platform/core/VideoFrames.h"
#include "platform/player/MediaSubscription.h"
