#include "tools/vornaluxctl/verb_operands.h"

#include <algorithm>
#include <functional>
#include <set>

#include "tools/vornaluxctl/ctl_error.h"
#include <vornalux/file_kinds.h>

namespace vxctl {
namespace {

using FileTest = std::function<bool(const FileName &, const FileEntry &)>;

// The board's files that pass the test, and, with `devices`, the devices that have one.
std::set<std::string> files_where(const Board &files, const FileTest &test, bool devices) {
    std::set<std::string> names;
    for (const std::string &device : files.devices())
        for (const FileEntry &entry : files.files(device))
            if (FileName name{device, entry.name}; test(name, entry)) {
                names.insert(name.text());
                if (devices)
                    names.insert(device);
            }
    return names;
}

bool is_line(const FileName &name) {
    return file_kind(name) == FileKind::line;
}

// The devices on and off switch by name: those whose default switch file is there.
std::set<std::string> switchable_devices(const Board &files) {
    std::set<std::string> names;
    for (const std::string &device : files.devices())
        if (const DefaultSwitch *s = default_switch(device); s && files.exists({device, s->file}))
            names.insert(device);
    return names;
}

std::set<std::string> blinkable_devices(const Board &files) {
    std::set<std::string> names;
    for (const std::string &device : files.devices())
        if (const char *pulse = pulse_file(device); pulse && files.exists({device, pulse}))
            names.insert(device);
    return names;
}

} // namespace

std::vector<std::string> operands_for(const std::string &verb, const Board &files) {
    std::set<std::string> names;
    if (verb == "list") {
        std::vector<std::string> devices = files.devices();
        names.insert(devices.begin(), devices.end());
    } else if (verb == "get") {
        names = files_where(
            files, [](const FileName &, const FileEntry &e) { return e.readable; }, true);
    } else if (verb == "set") {
        names = files_where(
            files,
            [](const FileName &n, const FileEntry &e) {
                return e.writable && file_kind(n) != FileKind::firmware;
            },
            false);
    } else if (verb == "on" || verb == "off" || verb == "toggle") {
        names = files_where(
            files, [](const FileName &n, const FileEntry &e) { return e.writable && is_line(n); },
            false);
        names.merge(switchable_devices(files));
    } else if (verb == "watch") {
        names = files_where(
            files, [](const FileName &n, const FileEntry &) { return is_watchable(n); }, false);
    } else if (verb == "blink") {
        names = blinkable_devices(files);
    } else {
        usage_error("--for takes a verb with board operands (list, get, set, on, off, toggle, "
                    "blink, watch), not '" +
                    verb + "'");
    }
    return {names.begin(), names.end()};
}

} // namespace vxctl
