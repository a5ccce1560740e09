#include "tools/vornalux-sim/sim_tree.h"

#include <algorithm>
#include <cerrno>

#include "sim/kernel/frameworks.h"

namespace vxtool {
namespace {

constexpr const char *kModuleName = "vornalux";

bool contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TreeEntry directory() {
    return {true, 0755, 0};
}

TreeEntry file(int mode, int64_t size) {
    return {false, mode & 0777, size};
}

} // namespace

SimTree::SimTree(vxsim::Kernel &kernel, std::vector<ControlFile> controls)
    : kernel_(kernel), controls_(std::move(controls)) {
    kernel_.run_on_scheduler(
        [this] { kernel_.on_notify = [this](const std::string &path) { notified(path); }; });
}

SimTree::~SimTree() {
    kernel_.run_on_scheduler([this] { kernel_.on_notify = nullptr; });
}

template <typename F> auto SimTree::on_scheduler(F fn) -> decltype(fn()) {
    std::optional<decltype(fn())> result;
    kernel_.run_on_scheduler([&] { result = fn(); });
    return std::move(*result);
}

// ---- change events ----

uint64_t SimTree::events(const std::string &path) {
    std::lock_guard lock(mutex_);
    auto it = events_.find(path);
    return it == events_.end() ? kFirstEvent : it->second;
}

void SimTree::set_change_listener(std::function<void(const std::string &)> listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

// The count goes up before the listener runs: a poll that stored its handle and then reads
// the count either sees the change or is woken by the listener.
void SimTree::notified(const std::string &path) {
    {
        std::lock_guard lock(mutex_);
        auto it = events_.try_emplace(path, kFirstEvent).first;
        ++it->second;
    }
    std::lock_guard lock(listener_mutex_);
    if (listener_)
        listener_(path);
}

// ---- board files ----

const ControlFile *SimTree::control(const std::string &path) const {
    for (const ControlFile &c : controls_)
        if (c.path == path)
            return &c;
    return nullptr;
}

// Names directly below dir ("" for the top) among the board files' paths.
std::vector<std::string> SimTree::control_children(const std::string &dir) const {
    std::string prefix = dir.empty() ? "" : dir + "/";
    std::vector<std::string> names;
    for (const ControlFile &c : controls_) {
        if (c.path.compare(0, prefix.size(), prefix) != 0 || c.path.size() == prefix.size())
            continue;
        std::string rest = c.path.substr(prefix.size());
        std::string name = rest.substr(0, rest.find('/'));
        if (!contains(names, name))
            names.push_back(name);
    }
    return names;
}

// ---- class/<class>/<device>/<file> ----

// The frameworks' classes (leds, power_supply, watchdog, input) beside the driver's own.
std::optional<TreeEntry> SimTree::stat_framework_class(const std::vector<std::string> &parts) {
    const vxsim::Frameworks &frameworks = vxsim::Frameworks::instance();
    if (parts.size() == 2)
        return directory();
    if (!contains(frameworks.devices(parts[1]), parts[2]))
        return std::nullopt;
    if (parts.size() == 3)
        return directory();
    int mode = parts.size() == 4 ? frameworks.file_mode(vxsim::join_path(parts)) : -1;
    if (mode < 0)
        return std::nullopt;
    return file(mode, kAttributeSize);
}

std::optional<TreeEntry> SimTree::stat_class(const std::vector<std::string> &parts) {
    return on_scheduler([&]() -> std::optional<TreeEntry> {
        if (parts.size() == 1)
            return directory();
        if (contains(vxsim::Frameworks::instance().classes(), parts[1]))
            return stat_framework_class(parts);
        if (!contains(kernel_.class_names(), parts[1]))
            return std::nullopt;
        if (parts.size() == 2)
            return directory();
        if (!contains(kernel_.device_names(parts[1]), parts[2]))
            return std::nullopt;
        if (parts.size() == 3)
            return directory();
        if (parts.size() > 4)
            return std::nullopt;
        int mode = kernel_.file_mode("class/" + parts[1] + "/" + parts[2] + "/" + parts[3]);
        if (mode < 0)
            return std::nullopt;
        return file(mode, kAttributeSize);
    });
}

std::optional<std::vector<std::string>> SimTree::list_class(const std::vector<std::string> &parts) {
    std::optional<TreeEntry> entry = stat_class(parts);
    if (!entry || !entry->directory)
        return std::nullopt;
    return on_scheduler([&] {
        const vxsim::Frameworks &frameworks = vxsim::Frameworks::instance();
        if (parts.size() == 1) {
            std::vector<std::string> names = kernel_.class_names();
            for (const std::string &name : frameworks.classes())
                names.push_back(name);
            return names;
        }
        if (contains(frameworks.classes(), parts[1]))
            return parts.size() == 2 ? frameworks.devices(parts[1])
                                     : frameworks.files(parts[1], parts[2]);
        if (parts.size() == 2)
            return kernel_.device_names(parts[1]);
        return kernel_.file_names(parts[1], parts[2]);
    });
}

bool SimTree::is_framework_class(const std::string &cls) const {
    return contains(vxsim::Frameworks::instance().classes(), cls);
}

// ---- module/vornalux/parameters/<name> ----

std::map<std::string, int> SimTree::module_params() {
    return on_scheduler([&] { return kernel_.module_params(); });
}

std::optional<TreeEntry> SimTree::stat_module(const std::vector<std::string> &parts) {
    if (parts.size() == 1)
        return directory();
    std::map<std::string, int> params = module_params();
    if (params.empty() || parts[1] != kModuleName)
        return std::nullopt;
    if (parts.size() == 2 || (parts.size() == 3 && parts[2] == "parameters"))
        return directory();
    if (parts.size() == 4 && parts[2] == "parameters" && params.count(parts[3]))
        return file(0444, kAttributeSize);
    return std::nullopt;
}

std::optional<std::vector<std::string>>
SimTree::list_module(const std::vector<std::string> &parts) {
    std::optional<TreeEntry> entry = stat_module(parts);
    if (!entry || !entry->directory)
        return std::nullopt;
    if (parts.size() == 1)
        return module_params().empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{kModuleName};
    if (parts.size() == 2)
        return std::vector<std::string>{"parameters"};
    std::vector<std::string> names;
    for (const auto &[name, value] : module_params())
        names.push_back(name);
    return names;
}

// ---- the whole tree ----

std::optional<TreeEntry> SimTree::stat(const std::string &path) {
    std::vector<std::string> parts = vxsim::split_path(path);
    if (parts.empty())
        return directory();
    if (parts[0] == "class")
        return stat_class(parts);
    if (parts[0] == "module")
        return stat_module(parts);
    if (path == "dmesg")
        return file(0444, on_scheduler([&] { return kernel_.dmesg().size(); }));
    if (const ControlFile *c = control(path))
        return file(c->mode, c->size);
    if (!control_children(path).empty())
        return directory();
    return std::nullopt;
}

std::optional<std::vector<std::string>> SimTree::list(const std::string &path) {
    std::vector<std::string> parts = vxsim::split_path(path);
    if (parts.empty()) {
        std::vector<std::string> names = control_children("");
        names.insert(names.end(), {"class", "dmesg", "module"});
        return names;
    }
    if (parts[0] == "class")
        return list_class(parts);
    if (parts[0] == "module")
        return list_module(parts);
    std::vector<std::string> names = control_children(path);
    if (names.empty())
        return std::nullopt;
    return names;
}

TreeRead SimTree::read(const std::string &path) {
    std::vector<std::string> parts = vxsim::split_path(path);
    if (parts.size() == 4 && parts[0] == "class") {
        vxsim::SysfsResult r;
        bool framework = on_scheduler([&] { return is_framework_class(parts[1]); });
        kernel_.run_in_process("read " + path, [&] {
            r = framework ? vxsim::Frameworks::instance().read(path) : kernel_.sysfs_read(path);
        });
        return {r.rc, std::move(r.data)};
    }
    if (parts.size() == 4 && parts[0] == "module") {
        std::map<std::string, int> params = module_params();
        auto it = params.find(parts[3]);
        if (it == params.end())
            return {-ENOENT, {}};
        std::string text = std::to_string(it->second) + "\n";
        return {static_cast<long>(text.size()), text};
    }
    if (path == "dmesg") {
        std::string text = on_scheduler([&] { return kernel_.dmesg(); });
        return {static_cast<long>(text.size()), text};
    }
    const ControlFile *c = control(path);
    if (c == nullptr)
        return {-ENOENT, {}};
    if (!c->read)
        return {-EACCES, {}};
    std::string text = on_scheduler([&] { return c->read(); });
    return {static_cast<long>(text.size()), text};
}

long SimTree::write(const std::string &path, std::string_view data, int64_t offset) {
    std::vector<std::string> parts = vxsim::split_path(path);
    if (parts.size() == 4 && parts[0] == "class") {
        // sysfs never calls a store with nothing to store.
        if (data.empty())
            return 0;
        vxsim::SysfsResult r;
        bool framework = on_scheduler([&] { return is_framework_class(parts[1]); });
        kernel_.run_in_process("write " + path, [&] {
            r = framework ? vxsim::Frameworks::instance().write(path, std::string(data))
                          : kernel_.sysfs_write(path, data);
        });
        return r.rc;
    }
    const ControlFile *c = control(path);
    if (c == nullptr)
        return stat(path) ? -EACCES : -ENOENT;
    if (!c->write)
        return -EACCES;
    return on_scheduler([&] { return c->write(data, offset); });
}

} // namespace vxtool
