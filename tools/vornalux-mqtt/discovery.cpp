/*
 * Writes the JSON that announces one bridged file to Home Assistant. discovery_config() puts down
 * the fields common to the entities, then those its component needs, then the device block. The
 * topics come from the same Topics object the bridge publishes with, so both sides use the same
 * names. Strings are quoted through json_string(), while numbers and nested objects go in as ready
 * JSON.
 */
#include "tools/vornalux-mqtt/discovery.h"

#include <vector>

#include <vornalux/setting_rules.h>

#include "tools/common/json_string.h"

namespace vxmqtt {
namespace {

using vxtool::json_string;

// A JSON object's members in the order added, each value already JSON.
class JsonObject {
  public:
    // The value is not checked: a plain string passed here instead of to text() would break the
    // document. A key added twice appears twice.
    JsonObject &raw(std::string_view key, std::string value) {
        members_.emplace_back(json_string(key), std::move(value));
        return *this;
    }
    JsonObject &text(std::string_view key, std::string_view value) {
        return raw(key, json_string(value));
    }
    // For optional fields: an empty value leaves the key out rather than sending an empty string.
    JsonObject &text_if(std::string_view key, std::string_view value) {
        return value.empty() ? *this : text(key, value);
    }
    std::string json() const {
        std::string out = "{";
        for (const auto &[key, value] : members_)
            out += (out.size() > 1 ? ", " : "") + key + ": " + value;
        return out + "}";
    }

  private:
    std::vector<std::pair<std::string, std::string>> members_;
};

// The identifier is the node, the same for each of the board's entities, which is how Home
// Assistant groups them under one device.
std::string device_block(const Topics &topics, const DeviceInfo &device) {
    // Appended rather than "[" + ...: GCC 12's -O3 sees a false overlap in that (-Wrestrict).
    std::string identifiers = "[";
    identifiers += json_string(topics.node());
    identifiers += "]";
    return JsonObject()
        .raw("identifiers", identifiers)
        .text("name", device.name)
        .text("manufacturer", "Vornalux")
        .text("model", device.model)
        .text_if("sw_version", device.firmware)
        .json();
}

// What each kind of entity needs beyond the common fields. The board's values are its
// files' own ("1", "0", the number), so that nothing is translated on the way.
void add_component_fields(JsonObject &config, const BridgedFile &file, const Topics &topics) {
    std::string_view component = file.component;
    // Read-only files get no command topic, as a command for them would be refused.
    if (file.writable)
        config.text("command_topic", topics.command(file));
    // These payloads are also words that line_command() takes, so a light or switch sends back
    // what it reads.
    if (component == "light" || component == "switch" || component == "binary_sensor")
        config.text("payload_on", "1").text("payload_off", "0");
    const vornalux::SettingRule *rule = vornalux::setting_rule(file.file_name());
    // A number without a rule is announced without limits or unit. With one, the limits shown are
    // the library's own.
    if (component == "number" && rule != nullptr) {
        config.raw("min", std::to_string(rule->low))
            .raw("max", std::to_string(rule->high))
            .raw("step", "1")
            .text("mode", "box")
            .text_if("unit_of_measurement", rule->unit);
    }
}

} // namespace

std::string discovery_config(const BridgedFile &file, const Topics &topics,
                             const DeviceInfo &device) {
    JsonObject config;
    // The two availability payloads repeat kOnline and kOffline from bridge.h and must stay equal
    // to them. The unique id joins node and object, so a row's object id must not occur twice in
    // the table.
    config.text("name", file.name)
        .text("unique_id", topics.node() + "_" + std::string(file.object))
        .text("state_topic", topics.state(file))
        .text("availability_topic", topics.availability())
        .text("payload_available", "online")
        .text("payload_not_available", "offline")
        .text_if("device_class", file.device_class)
        .text_if("entity_category", file.entity_category);
    add_component_fields(config, file, topics);
    config.raw("device", device_block(topics, device));
    return config.json();
}

} // namespace vxmqtt
