#include <exception>
#include <string>
#include <vector>

#include "common/Streams.h"
#include "platform/glib/LibraryMessages.h"
#include "updater/UpdaterMain.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    // On the desktop backend GTK logs: the updater's standard streams carry only its own lines, as on the headless
    // kit.
    cvii::tools::keepLibraryMessagesOffStandardStreams();
    try {
        std::vector<std::string> arguments(argv, argv + argc);
        return cvii::updater::runUpdater(arguments, streams);
    } catch (...) {
        return 1;
    }
}
