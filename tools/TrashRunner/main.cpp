#include "common/Streams.h"
#include "tools/TrashRunner/TrashRunner.h"

int main(int argc, char** argv)
{
    auto streams = cvii::processStreams();
    try {
        return cvii::trash_runner::run(cvii::argumentsOf(argc, argv), streams);
    } catch (...) {
        return static_cast<int>(cvii::trash_runner::ExitStatus::MoveFailed);
    }
}
