// Small raster kernels that several drawings share: the Gaussian blur of an alpha plane (folder icon shadows,
// subtitle drop shadows).
#pragma once

#include <vector>

namespace cvii::platform {

// Blurs a plane of alpha values with a Gaussian of `sigma` pixels (three box passes each way), `width` x
// `height`, in place; beyond its edges the plane counts as transparent. A sigma that is not above 0, or an empty
// plane, leaves it as it is.
void gaussianBlur(std::vector<float>& plane, int width, int height, double sigma);

} // namespace cvii::platform
