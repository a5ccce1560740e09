// The Prometheus text exposition format (version 0.0.4), as node_exporter's textfile
// collector reads it: each metric family once, with its HELP and TYPE lines first.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vxctl {

struct Sample {
    std::vector<std::pair<std::string, std::string>> labels;
    std::string value;
};

struct MetricFamily {
    std::string name; // "vornalux_watchdog_enabled"
    std::string type; // "gauge" or "counter"
    std::string help;
    std::vector<Sample> samples;
};

// A label value with \, " and newlines escaped as the format wants them.
std::string label_value(const std::string &text);
// The families that have samples, in order.
std::string exposition(const std::vector<MetricFamily> &families);

} // namespace vxctl
