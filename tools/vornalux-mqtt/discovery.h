// Home Assistant's MQTT discovery: one retained config per entity, naming its topics, the
// board as its device and the bridge's availability, so that the board appears by itself.
#pragma once

#include <string>

#include "tools/vornalux-mqtt/bridged_files.h"
#include "tools/vornalux-mqtt/topics.h"

namespace vxmqtt {

// The board as Home Assistant's device registry shows it.
struct DeviceInfo {
    std::string name;     // "Vornalux 0123456789ABCDEF01"
    std::string model;    // "model 7"
    std::string firmware; // mcu/fw_version
};

// The config's JSON for one entity.
std::string discovery_config(const BridgedFile &file, const Topics &topics,
                             const DeviceInfo &device);

} // namespace vxmqtt
