#include <filesystem>

#include "common/Streams.h"
#include "tools/EquipmentScout/EquipmentScout.h"

int main()
{
    auto streams = cvii::processStreams();
    try {
        std::error_code error;
        cvii::equipment_scout::Options options;
        options.executable = std::filesystem::read_symlink("/proc/self/exe", error);
        return cvii::equipment_scout::run(options, streams);
    } catch (...) {
        return static_cast<int>(cvii::equipment_scout::ExitStatus::Unavailable);
    }
}
