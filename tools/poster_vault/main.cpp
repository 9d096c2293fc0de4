/*
 * Connects the standard streams to the vault; arguments are not read.
 */
#include "common/Streams.h"
#include "tools/poster_vault/PosterVault.h"

int main()
{
    auto streams = cvii::toolStreams();
    return cvii::poster_vault::run(streams);
}
