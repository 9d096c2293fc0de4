/*
 * Hands the arguments and streams to run and returns its status.
 */
#include "common/Streams.h"
#include "tools/TrashRunner/TrashRunner.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    return cvii::trash_runner::run(cvii::argumentsOf(argc, argv), streams);
}
