#include "common/Streams.h"
#include "tools/poster_vault/PosterVault.h"

int main()
{
    auto streams = cvii::processStreams();
    try {
        return cvii::poster_vault::run(streams);
    } catch (...) {
        return static_cast<int>(cvii::poster_vault::ExitStatus::KeyringFailed);
    }
}
