// The real loop on this one thread against what every main queue promises.
#include "platform/core/RunLoopMainQueue.h"

#include "tests/support/MainQueueContract.h"

namespace cvii::platform {

INSTANTIATE_TYPED_TEST_SUITE_P(RunLoop, MainQueueContractTest, RunLoopMainQueue);
INSTANTIATE_TYPED_TEST_SUITE_P(RunLoop, MainQueueWatchContractTest, RunLoopMainQueue);

} // namespace cvii::platform
