/*
 * Hands the command line to run and exits with its status.
 */
#include "common/Streams.h"
#include "tools/icon_livery/IconLivery.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    // With argc 0 the program path is empty.
    return cvii::icon_livery::run(argc > 0 ? argv[0] : "", cvii::argumentsOf(argc, argv), streams);
}
