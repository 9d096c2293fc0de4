/*
 * Hands the process arguments and streams to spctl::run for its exit status.
 */
#include "common/Streams.h"
#include "platform/tools/spctl/Spctl.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    return cvii::spctl::run(cvii::argumentsOf(argc, argv), streams);
}
