/*
 * Passes the command-line arguments and standard streams to the stamping code.
 */
#include "common/Streams.h"
#include "tools/poster_stamp/PosterStamp.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    return cvii::poster_stamp::run(cvii::argumentsOf(argc, argv), streams);
}
