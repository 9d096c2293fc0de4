#include "common/Streams.h"
#include "tools/PosterShrinker/PosterShrinker.h"

int main(int argc, char** argv)
{
    auto streams = cvii::processStreams();
    try {
        return cvii::poster_shrinker::run(cvii::argumentsOf(argc, argv), streams);
    } catch (...) {
        return static_cast<int>(cvii::poster_shrinker::ExitStatus::Refused);
    }
}
