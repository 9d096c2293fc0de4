#include <ostream>

#include "common/Streams.h"
#include "tools/icon_livery/IconLivery.h"

int main(int argc, char** argv)
{
    auto streams = cvii::processStreams();
    try {
        return cvii::icon_livery::run(argc > 0 ? argv[0] : "", cvii::argumentsOf(argc, argv), streams);
    } catch (...) {
        streams.err << "Finder could not set the app icon.\n";
        return 1;
    }
}
