// The MediaPlayer contract on libmpv.
#include "tests/platform/player/PlayerContract.h"
#include "tests/platform/player/libmpv/LibmpvBackend.h"

namespace cvii::test {

INSTANTIATE_TYPED_TEST_SUITE_P(Libmpv, PlayerContractTest, ::testing::Types<LibmpvBackend>);

} // namespace cvii::test
