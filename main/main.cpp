/*
 * Builds the process environment over the process's streams and hands the arguments to runEntry;
 * an escaping exception becomes exit status 1.
 */
#include <string>
#include <vector>

#include "common/Streams.h"
#include "main/entry/Entry.h"
#include "main/entry/ProcessEnvironment.h"

int main(int argc, char** argv)
{
    try {
        cvii::entry::ProcessEnvironment environment(cvii::processStreams());
        return cvii::entry::runEntry(std::vector<std::string>(argv, argv + argc), environment);
    } catch (...) {
        return 1;
    }
}
