#include "tools/vornalux-mqtt/topics.h"

namespace vxmqtt {

std::string Topics::config(const BridgedFile &f) const {
    return discovery_ + "/" + std::string(f.component) + "/" + node_ + "/" +
           std::string(f.object) + "/config";
}

std::optional<std::string> Topics::command_target(std::string_view topic) const {
    std::string_view start = prefix_;
    if (topic.size() <= start.size() + kCommandSuffix.size() || !topic.starts_with(start) ||
        topic[start.size()] != '/' || !topic.ends_with(kCommandSuffix))
        return std::nullopt;
    topic.remove_prefix(start.size() + 1);
    topic.remove_suffix(kCommandSuffix.size());
    return std::string(topic);
}

std::string board_id(std::string_view name) {
    std::string id;
    for (char c : name) {
        if (c == ' ')
            continue; // the serial number's bytes, as the driver spaces them
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-';
        id += plain ? c : '_';
    }
    return id;
}

std::string prefix_problem(std::string_view prefix) {
    if (prefix.empty())
        return "the prefix is empty";
    if (prefix.find_first_of("+#") != std::string_view::npos)
        return "the prefix holds a wildcard (+ or #)";
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos)
        return "the prefix has an empty level";
    return {};
}

} // namespace vxmqtt
