// Writes checked firmware into mcu/fw_install while a second thread follows
// mcu/fw_install_progress.
#pragma once

#include <string>
#include <vector>

#include "tools/vornaluxctl/attr_files.h"
#include "tools/vornaluxctl/progress_display.h"

namespace vxctl {

// Every chunk in one write each, in order; the last one, holding the end-of-file record,
// runs the whole flashing in the driver. Fails with the driver's error; the display has
// then shown the last progress the driver reached.
void install_firmware(const AttrFiles &files, const std::vector<std::string> &chunks,
                      ProgressDisplay &display);

} // namespace vxctl
