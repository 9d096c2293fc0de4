#include <exception>
#include <string>
#include <vector>

#include "common/Streams.h"
#include "updater/UpdaterMain.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    try {
        std::vector<std::string> arguments(argv, argv + argc);
        return cvii::updater::runUpdater(arguments, streams);
    } catch (...) {
        return 1;
    }
}
