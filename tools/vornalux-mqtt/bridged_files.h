// The board's files the bridge carries, each as the Home Assistant entity it announces. This
// table is the bridge's allow list: it publishes these files and writes only the rows marked
// writable; a command naming any other file is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <vornalux/board.h>

namespace vxmqtt {

struct BridgedFile {
    std::string_view device;
    std::string_view file;
    std::string_view component; // Home Assistant's: "light", "switch", "binary_sensor" ...
    std::string_view object;    // the entity's object id, unique on the board
    std::string_view name;      // what Home Assistant shows
    std::string_view device_class;    // empty: none
    std::string_view entity_category; // "config", "diagnostic", or empty
    bool writable;

    vornalux::FileName file_name() const { return {std::string(device), std::string(file)}; }
    std::string text() const { return file_name().text(); }
};

const std::vector<BridgedFile> &bridged_files();
// The rows whose file this board has (a board without a UPS has no ups/battery).
std::vector<const BridgedFile *> files_on(const vornalux::Board &board);
// The writable row of DEVICE/FILE; nullptr for any other file.
const BridgedFile *writable_file(std::string_view device, std::string_view file);
// "led/status, relay/status, watchdog/timeout", for a refusal.
std::string writable_list();

} // namespace vxmqtt
