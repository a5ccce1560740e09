#include "tools/vornaluxctl/watch_format.h"

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/output_format.h"

namespace vxctl {

std::optional<std::string> formatted(const std::string &format, const Change &change,
                                     std::string *error) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        char field = i + 1 < format.size() ? format[++i] : '\0';
        switch (field) {
        case 't':
            out += change.time;
            break;
        case 'f':
            out += change.file;
            break;
        case 'd':
            out += change.file.substr(0, change.file.find('/'));
            break;
        case 'v':
            out += change.value;
            break;
        case 'e':
            out += change.edge;
            break;
        case '%':
            out += '%';
            break;
        default:
            if (error != nullptr)
                *error = field == '\0' ? std::string("a lone % at the end")
                                       : std::string("unknown field %") + field;
            return std::nullopt;
        }
    }
    return out;
}

void check_format(const std::string &format) {
    std::string error;
    if (!formatted(format, Change{}, &error))
        usage_error("--format: " + error +
                    " (fields: %t time, %f DEVICE/FILE, %d DEVICE, %v "
                    "value, %e edge, %% percent sign)");
}

std::string json_line(const Change &change) {
    return "{\"time\": " + change.time + ", \"file\": " + json_string(change.file) +
           ", \"value\": " + json_string(change.value) +
           ", \"edge\": " + (change.edge.empty() ? std::string("null") : json_string(change.edge)) +
           "}";
}

} // namespace vxctl
