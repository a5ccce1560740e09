// The bridge's topics: the board's under its prefix ("vornalux/<serial>/led/status", with
// "/set" for a command), its availability and error topics, and the Home Assistant discovery
// topics ("homeassistant/light/<node>/led/config").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/vornalux-mqtt/bridged_files.h"

namespace vxmqtt {

constexpr std::string_view kCommandSuffix = "/set";

class Topics {
  public:
    // node: the board's id in discovery topics and unique ids, [A-Za-z0-9_-] only.
    Topics(std::string prefix, std::string discovery_prefix, std::string node)
        : prefix_(std::move(prefix)), discovery_(std::move(discovery_prefix)),
          node_(std::move(node)) {}

    const std::string &prefix() const { return prefix_; }
    const std::string &node() const { return node_; }
    std::string state(const BridgedFile &f) const { return prefix_ + "/" + f.text(); }
    std::string command(const BridgedFile &f) const {
        return state(f) + std::string(kCommandSuffix);
    }
    std::string availability() const { return prefix_ + "/availability"; }
    std::string error() const { return prefix_ + "/error"; }
    std::string config(const BridgedFile &f) const;
    // Everything under the prefix: commands for other files are received too, to be refused
    // where they can be seen rather than dropped unseen.
    std::string subscription() const { return prefix_ + "/#"; }
    // What a topic under the prefix names before "/set" ("led/status"); nullopt for a topic
    // that is not a command of this board's.
    std::optional<std::string> command_target(std::string_view topic) const;

  private:
    std::string prefix_;
    std::string discovery_;
    std::string node_;
};

// A board's name (its serial number) as a topic level and a discovery id take it: without
// spaces, each other character outside [A-Za-z0-9_-] as '_'.
std::string board_id(std::string_view name);
// Why a prefix cannot be published under (empty, wildcards, an empty level); empty when it can.
std::string prefix_problem(std::string_view prefix);

} // namespace vxmqtt
