/*
 * Hands the process arguments and streams to codesign::run for its exit status.
 */
#include "common/Streams.h"
#include "platform/tools/codesign/Codesign.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    return cvii::codesign::run(cvii::argumentsOf(argc, argv), streams);
}
