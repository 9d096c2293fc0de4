/*
 * Hands the process arguments and streams to ditto::run for its exit status.
 */
#include "common/Streams.h"
#include "platform/tools/ditto/Ditto.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    return cvii::ditto::run(cvii::argumentsOf(argc, argv), streams);
}
