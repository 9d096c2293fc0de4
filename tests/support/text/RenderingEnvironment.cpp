// Releases the font and drawing caches of the frame renderer once every test has run, so the leak checker of the
// sanitizer build reports only real leaks.
#include <gtest/gtest.h>

#include "tests/support/text/RenderedFrame.h"

namespace cvii::test {
namespace {

class RenderingEnvironment : public ::testing::Environment {
public:
    void TearDown() override { releaseRenderingCaches(); }
};

// gtest owns and deletes registered environments.
[[maybe_unused]] const ::testing::Environment* const kRenderingEnvironment =
    ::testing::AddGlobalTestEnvironment(new RenderingEnvironment); // NOLINT(cppcoreguidelines-owning-memory)

} // namespace
} // namespace cvii::test
