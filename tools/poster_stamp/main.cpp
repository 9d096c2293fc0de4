#include <ostream>

#include "common/Streams.h"
#include "tools/poster_stamp/PosterStamp.h"

int main(int argc, char** argv)
{
    auto streams = cvii::processStreams();
    try {
        return cvii::poster_stamp::run(cvii::argumentsOf(argc, argv), streams);
    } catch (...) {
        streams.err << "The poster file icon could not be applied.\n";
        return static_cast<int>(cvii::poster_stamp::ExitStatus::NotApplied);
    }
}
