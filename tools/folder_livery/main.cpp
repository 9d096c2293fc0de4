#include <string>
#include <vector>

#include "common/Streams.h"
#include "tools/folder_livery/FolderLivery.h"
#include "tools/folder_livery/Icon.h"

int main(int argc, char** argv)
{
    auto streams = cvii::processStreams();
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    int status = static_cast<int>(cvii::folder_livery::ExitStatus::Failed);
    try {
        status = cvii::folder_livery::run(arguments, streams);
    } catch (...) {
        streams.err << "The folder appearance could not be applied because of an unexpected error.\n";
    }
    cvii::folder_livery::releaseDrawingCaches();
    return status;
}
