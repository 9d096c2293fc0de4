/*
 * Runs one equipment discovery and exits with its status.
 */
#include <filesystem>
#include <system_error>

#include "common/Streams.h"
#include "tools/EquipmentScout/EquipmentScout.h"

int main()
{
    auto streams = cvii::toolStreams();
    cvii::equipment_scout::Options options;
    std::error_code error;
    // The kernel's link names the real file, even when started through a symlink.
    options.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return cvii::equipment_scout::run(options, streams);
}
