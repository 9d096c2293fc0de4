// The controller's operations that are not built yet. Each keeps its final name and signature and does nothing
// (an answer is the one that changes nothing), so that the launch, the menu bar and the timer already call what
// will do the work; the work that builds one moves it out of this file into its own.
#include "main/AppDelegate.h"

namespace cvii::shell {

} // namespace cvii::shell
