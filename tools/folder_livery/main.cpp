#include <string>
#include <utility>
#include <vector>

#include "common/Streams.h"
#include "tools/folder_livery/FolderLivery.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    // The program path comes first: it locates the appearance assets.
    std::vector<std::string> arguments = {argc > 0 ? argv[0] : ""};
    for (std::string& argument : cvii::argumentsOf(argc, argv)) {
        arguments.push_back(std::move(argument));
    }
    return cvii::folder_livery::run(arguments, streams);
}
