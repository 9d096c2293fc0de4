/*
 * Hands the process arguments and streams to launcher::run for its exit status.
 */
#include "common/Streams.h"
#include "platform/tools/open/Open.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    return cvii::launcher::run(cvii::argumentsOf(argc, argv), streams);
}
