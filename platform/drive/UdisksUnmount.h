// Unmounting a drive's medium through udisks2 before it is ejected. Its own library (cvii_platform_drive_udisks),
// so that only the programs that eject link GIO: loading it costs every start of the others.
#pragma once

#include <string_view>

namespace cvii::platform {

// Asks udisks2 on the system bus to unmount the file system on the block device `name` ("sr0"), without asking
// the user for authorisation, and waits at most 10 seconds for the answer. Does nothing where there is no system
// bus or no udisks2; a medium that is not mounted, or that udisks2 will not unmount, is left as it is (the eject
// that follows then fails on a busy device). Any thread.
void unmountWithUdisks(std::string_view name);

} // namespace cvii::platform
