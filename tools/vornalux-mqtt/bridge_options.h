// The bridge's command line. The broker's password is read from a file, never taken on the
// command line, where every user of the machine could read it in the process list.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/vornalux-mqtt/mqtt_link.h"

namespace vxmqtt {

constexpr const char *kDiscoveryPrefix = "homeassistant";

struct BridgeOptions {
    BrokerOptions broker;
    std::optional<std::string> root;
    std::optional<std::string> prefix; // default: "vornalux/<serial>"
    std::string discovery_prefix = kDiscoveryPrefix;
};

// A command line the bridge cannot run with; exit status 2.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// nullopt when --help or --version was answered. Reads the password file.
std::optional<BridgeOptions> parse_options(const std::vector<std::string> &args);
// "HOST:PORT", "HOST", "[::1]:1883".
void parse_broker(const std::string &text, BrokerOptions &broker);
// The file's first line.
std::string read_password(const std::string &path);

} // namespace vxmqtt
