// Writes checked firmware into mcu/fw_install from a second thread while this one follows
// mcu/fw_install_progress and answers Ctrl-C.
#pragma once

#include <string>
#include <vector>

#include "tools/vornaluxctl/attr_files.h"
#include "tools/vornaluxctl/progress_display.h"

namespace vxctl {

// Every chunk in one write each, in order; the last one, holding the end-of-file record,
// runs the whole flashing in the driver. Refused at once, before any write, while another
// vornaluxctl installs on the same board (tools/vornaluxctl/install_lock.h); a progress
// read the board leaves unanswered for seconds is reported with its likely cause. SIGINT and
// SIGTERM before that write stop the install; during it they are answered at once with a note, and
// the install goes on to its end. Fails with the driver's error; the display has then shown the
// last progress the driver reached.
void install_firmware(const AttrFiles &files, const std::vector<std::string> &chunks,
                      ProgressDisplay &display, size_t image_bytes);

} // namespace vxctl
