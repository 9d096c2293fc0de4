// Where a movie's picture goes: its display size and the rectangle it takes in a surface.
#pragma once

#include "platform/core/VideoFrames.h"
