#include "tools/vornaluxctl/metrics_text.h"

namespace vxctl {

std::string label_value(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

std::string exposition(const std::vector<MetricFamily> &families) {
    std::string text;
    for (const MetricFamily &family : families) {
        if (family.samples.empty())
            continue;
        text += "# HELP " + family.name + " " + family.help + "\n";
        text += "# TYPE " + family.name + " " + family.type + "\n";
        for (const Sample &sample : family.samples) {
            text += family.name;
            for (size_t i = 0; i < sample.labels.size(); ++i)
                text += (i == 0 ? "{" : ",") + sample.labels[i].first + "=\"" +
                        label_value(sample.labels[i].second) + "\"";
            text += (sample.labels.empty() ? " " : "} ") + sample.value + "\n";
        }
    }
    return text;
}

} // namespace vxctl
