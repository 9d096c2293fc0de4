/*
 * Turns a tool's work into an exit status, printing outside the try so that only the work's
 * exceptions select `onException`.
 */
#include "platform/tools/support/GuardedRun.h"

namespace cvii::tools {

int runGuarded(const std::function<ToolOutcome()>& work, const ToolOutcome& onException, Streams& streams)
{
    ToolOutcome outcome;
    try {
        outcome = work();
    } catch (...) {
        outcome = onException;
    }
    return printOutcome(outcome, streams, UnwrittenResult{1, ""});
}

} // namespace cvii::tools
