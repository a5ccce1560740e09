#include <vornalux/value_rules.h>

#include "tools/libvornalux/fail.h"
#include <vornalux/file_kinds.h>
#include <vornalux/setting_rules.h>

namespace vornalux {
namespace {

std::string setting_text(const SettingRule &rule) {
    return rule.name() + " takes " + rule.values() + " (" + std::string(rule.meaning) + ")";
}

} // namespace

void check_value(const FileName &name, const std::string &value) {
    if (file_kind(name) == FileKind::firmware)
        usage_error(name.text() + " takes a firmware file, checked first by: " +
                    writing_command(name) + "; nothing was written");
    const SettingRule *rule = setting_rule(name);
    if (rule != nullptr && !rule->accepts(value))
        usage_error(setting_text(*rule) + ", not '" + value + "'; nothing was written");
}

std::string accepted_values(const FileName &name) {
    switch (file_kind(name)) {
    case FileKind::setting:
        return setting_text(*setting_rule(name));
    case FileKind::pulse:
        return name.text() + " takes \"ON OFF COUNT\" in ms for a train of at most " +
               std::to_string(kMaxTrainMs / 60000) +
               " minutes (COUNT x ON + (COUNT - 1) x OFF <= " + std::to_string(kMaxTrainMs) + ")";
    case FileKind::minimum_time:
        return name.text() + " takes a whole number of milliseconds, 0 to 4294967295";
    case FileKind::line:
        return name.text() + " takes 1 or 0, on or off, yes or no, enable or disable, or toggle";
    default:
        return {};
    }
}

} // namespace vornalux
