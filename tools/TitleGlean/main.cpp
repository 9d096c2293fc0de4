/*
 * Turns the hint variable, if set, and a folder fixed at compile time into options, then returns
 * the status of run as the exit status.
 */
#include <cstdlib>

#include "common/Streams.h"
#include "tools/TitleGlean/TitleGlean.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    cvii::title_glean::Options options;
    if (const char* hints = std::getenv("CORVANE_TITLE_HINTS")) { // NOLINT(concurrency-mt-unsafe): one thread
        options.hintData = hints;
    }
    options.tessdataFolder = CVII_TESSDATA_FOLDER;
    return cvii::title_glean::run(options, cvii::argumentsOf(argc, argv), streams);
}
