// The device framework models' shared parts: the one instance, its accounting, and the class
// files of every framework (each framework's core is in its vxk_ file, with its services).
#include "sim/kernel/frameworks_impl.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vxsim {

Frameworks &Frameworks::instance() {
    static Frameworks frameworks;
    return frameworks;
}

int Frameworks::live_objects() const {
    return (watchdog_ ? 1 : 0) +
           static_cast<int>(leds_.size() + inputs_.size() + supplies_.size() + power_offs_.size());
}

// ---- class files ----

std::vector<std::string> Frameworks::classes() const {
    std::vector<std::string> names;
    if (!inputs_.empty())
        names.push_back("input");
    if (!leds_.empty())
        names.push_back("leds");
    if (!supplies_.empty())
        names.push_back("power_supply");
    if (watchdog_ != nullptr)
        names.push_back("watchdog");
    return names;
}

std::vector<std::string> Frameworks::devices(const std::string &cls) const {
    std::vector<std::string> names;
    if (cls == "leds")
        return led_names();
    if (cls == "watchdog" && watchdog_ != nullptr)
        names.push_back("watchdog0");
    if (cls == "input")
        for (const auto &in : inputs_)
            names.push_back(in->sysfs_name);
    if (cls == "power_supply")
        for (const auto &s : supplies_)
            names.push_back(s->record->name);
    return names;
}

std::map<std::string, Frameworks::ClassFile> Frameworks::class_files(const std::string &cls,
                                                                     const std::string &dev) const {
    if (cls == "leds")
        if (Led *led = find_led(dev))
            return led_files(led);
    if (cls == "watchdog" && dev == "watchdog0" && watchdog_ != nullptr)
        return watchdog_files();
    if (cls == "input")
        for (const auto &in : inputs_)
            if (in->sysfs_name == dev)
                return input_files(in.get());
    if (cls == "power_supply")
        if (Supply *s = find_supply(dev))
            return supply_files(s);
    return {};
}

std::vector<std::string> Frameworks::files(const std::string &cls, const std::string &dev) const {
    std::vector<std::string> names;
    for (const auto &[name, file] : class_files(cls, dev))
        names.push_back(name);
    return names;
}

std::optional<Frameworks::ClassFile> Frameworks::class_file(const std::string &path) const {
    std::vector<std::string> parts = split_path(path);
    if (parts.size() != 4 || parts[0] != "class")
        return std::nullopt;
    auto files = class_files(parts[1], parts[2]);
    auto it = files.find(parts[3]);
    if (it == files.end())
        return std::nullopt;
    return it->second;
}

int Frameworks::file_mode(const std::string &path) const {
    std::optional<ClassFile> file = class_file(path);
    return file ? file->mode : -1;
}

SysfsResult Frameworks::read(const std::string &path) {
    std::optional<ClassFile> file = class_file(path);
    if (!file)
        return {-VXK_ENOENT, {}};
    return file->read ? file->read() : SysfsResult{-VXK_EACCES, {}};
}

SysfsResult Frameworks::write(const std::string &path, const std::string &data) {
    std::optional<ClassFile> file = class_file(path);
    if (!file)
        return {-VXK_ENOENT, {}};
    return file->write ? file->write(data) : SysfsResult{-VXK_EACCES, {}};
}

} // namespace vxsim
