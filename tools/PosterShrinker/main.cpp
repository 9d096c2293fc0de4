/*
 * Hands the command line to the thumbnail run, whose status is the only answer.
 */
#include "common/Streams.h"
#include "tools/PosterShrinker/PosterShrinker.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    return cvii::poster_shrinker::run(cvii::argumentsOf(argc, argv), streams);
}
