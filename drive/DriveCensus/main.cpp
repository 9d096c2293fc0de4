/*
 * Runs the census over the system's optical drives; its result is the exit status.
 */
#include "common/Streams.h"
#include "drive/DriveCensus/DriveCensus.h"
#include "platform/drive/OpticalDrives.h"

int main()
{
    auto streams = cvii::toolStreams();
    const auto drives = cvii::platform::systemOpticalDrives();
    return cvii::drive_census::run(*drives, streams);
}
