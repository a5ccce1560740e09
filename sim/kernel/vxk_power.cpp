// The power-supply class and the power-off handlers, as the simulated kernel models them, the
// boundary's registrations with them, and the firmware properties of the board's device.
#include <cctype>

#include "sim/kernel/boundary.h"
#include "sim/kernel/frameworks_impl.h"

using vxsim::boundary::frameworks;
using vxsim::boundary::kernel;
using vxsim::boundary::registration_fails;

namespace {

// Only the board's own node carries properties in the simulation.
const std::vector<uint32_t> *board_property(struct vxk_device *dev, const char *name) {
    if (dev != reinterpret_cast<vxk_device *>(&vxsim::impl().board_device.dev))
        return nullptr;
    auto it = frameworks().board_properties.find(name);
    return it == frameworks().board_properties.end() ? nullptr : &it->second;
}

} // namespace

namespace vxsim {

using namespace framework_models;

constexpr Nanoseconds kDeferredRegisterDelay = 10 * kMillisecond;

namespace {

const char *status_text(int status) {
    switch (status) {
    case VXK_POWER_SUPPLY_STATUS_CHARGING:
        return "Charging";
    case VXK_POWER_SUPPLY_STATUS_DISCHARGING:
        return "Discharging";
    case VXK_POWER_SUPPLY_STATUS_NOT_CHARGING:
        return "Not charging";
    case VXK_POWER_SUPPLY_STATUS_FULL:
        return "Full";
    default:
        return "Unknown";
    }
}

} // namespace

int Frameworks::register_supply(vxk_power_supply *psy) {
    if (psy->name == nullptr || psy->state == nullptr ||
        (psy->type != VXK_POWER_SUPPLY_TYPE_MAINS && psy->type != VXK_POWER_SUPPLY_TYPE_BATTERY))
        return -VXK_EINVAL;
    if (find_supply(psy->name) != nullptr)
        return -VXK_EEXIST;
    auto entry = std::make_unique<Supply>();
    entry->record = psy;
    supplies_.push_back(std::move(entry));
    // As the class: the add uevent comes before the supply can be read and carries none of
    // its properties; the class's deferred registration work announces them 10 ms later.
    supplies_.back()->uevents.push_back({{"ACTION", "add"}});
    kernel().schedule_in(kDeferredRegisterDelay, [this, psy] {
        if (Supply *s = find_supply_record(psy))
            s->uevents.push_back(supply_uevent(s, "change"));
    });
    return 0;
}

Frameworks::Supply *Frameworks::find_supply_record(const vxk_power_supply *psy) const {
    for (const auto &s : supplies_)
        if (s->record == psy)
            return s.get();
    return nullptr;
}

// As the class's uevent: every property it can read, by its POWER_SUPPLY_ name; one the
// driver cannot read yet (-ENODATA) is left out.
std::map<std::string, std::string> Frameworks::supply_uevent(Supply *s, const char *action) const {
    std::map<std::string, std::string> env = {{"ACTION", action},
                                              {"POWER_SUPPLY_NAME", s->record->name}};
    for (const auto &[name, file] : supply_files(s)) {
        const SysfsResult r = file.read();
        if (r.rc < 0)
            continue;
        std::string key = "POWER_SUPPLY_";
        for (char c : name)
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        env[key] = strip_newline(r.data);
    }
    return env;
}

const std::vector<std::map<std::string, std::string>> &
Frameworks::power_supply_uevents(const std::string &name) const {
    static const std::vector<std::map<std::string, std::string>> none;
    Supply *s = find_supply(name);
    return s ? s->uevents : none;
}

void Frameworks::unregister_supply(vxk_power_supply *psy) {
    for (auto it = supplies_.begin(); it != supplies_.end(); ++it) {
        if ((*it)->record == psy) {
            supplies_.erase(it);
            return;
        }
    }
    kernel().violation("power_supply_unregister of a supply that is not registered");
}

void Frameworks::supply_changed(vxk_power_supply *psy) {
    for (auto &s : supplies_) {
        if (s->record == psy) {
            ++s->changes;
            s->uevents.push_back(supply_uevent(s.get(), "change"));
            if (kernel().on_notify)
                kernel().on_notify("class/power_supply/" + std::string(psy->name) + "/online");
            return;
        }
    }
    kernel().violation("power_supply_changed on a supply that is not registered");
}

uint64_t Frameworks::power_supply_changes(const std::string &name) const {
    Supply *s = find_supply(name);
    return s ? s->changes : 0;
}

Frameworks::Supply *Frameworks::find_supply(const std::string &name) const {
    for (const auto &s : supplies_)
        if (name == s->record->name)
            return s.get();
    return nullptr;
}

// A property the driver cannot read is not shown, as the class leaves it out of its files.
std::map<std::string, Frameworks::ClassFile> Frameworks::supply_files(Supply *s) const {
    // The file of the driver's state callback, in the words of `shown`.
    auto state_file = [s](std::string (*shown)(int)) -> ClassFile {
        auto read = [s, shown]() -> SysfsResult {
            const int state = s->record->state(s->record);
            if (state < 0)
                return {state, {}};
            return text(shown(state) + "\n");
        };
        return {0444, read, nullptr};
    };
    std::map<std::string, ClassFile> files;
    if (s->record->type == VXK_POWER_SUPPLY_TYPE_MAINS) {
        files["type"] = {0444, [] { return text("Mains\n"); }, nullptr};
        files["online"] = state_file([](int online) { return std::to_string(online); });
        return files;
    }
    files["type"] = {0444, [] { return text("Battery\n"); }, nullptr};
    files["status"] = state_file([](int status) { return std::string(status_text(status)); });
    files["present"] = {0444, [] { return text("1\n"); }, nullptr};
    files["scope"] = {0444, [] { return text("System\n"); }, nullptr};
    files["capacity"] = {0444, [] { return text("100\n"); }, nullptr};
    return files;
}

// ---- power-off ----

int Frameworks::register_power_off(vxk_power_off *off) {
    if (off->handler == nullptr)
        return -VXK_EINVAL;
    power_offs_.push_back(off);
    return 0;
}

void Frameworks::unregister_power_off(vxk_power_off *off) {
    auto it = std::find(power_offs_.begin(), power_offs_.end(), off);
    if (it == power_offs_.end()) {
        kernel().violation("power-off handler unregistered twice");
        return;
    }
    power_offs_.erase(it);
}

// The handlers run in one interrupt-context event: sleeping there is reported as misuse.
void Frameworks::power_off() {
    kernel().schedule_in(0, [this] {
        for (vxk_power_off *off : std::vector<vxk_power_off *>(power_offs_))
            off->handler(off);
        stopped_at_ = kernel().now();
    });
    kernel().run_for(0);
}

} // namespace vxsim

extern "C" {

int vxk_device_property_read_u32(struct vxk_device *dev, const char *name, uint32_t *value) {
    const std::vector<uint32_t> *cells = board_property(dev, name);
    if (cells == nullptr)
        return -VXK_EINVAL;
    if (cells->empty())
        return -VXK_ENODATA; // a boolean property has no value
    *value = cells->front();
    return 0;
}

bool vxk_device_property_present(struct vxk_device *dev, const char *name) {
    return board_property(dev, name) != nullptr;
}

int vxk_power_supply_register(struct vxk_power_supply *psy, struct vxk_device *) {
    if (!kernel().require_process("power_supply_register"))
        return -VXK_EINVAL;
    return registration_fails("power_supply") ? -VXK_ENOMEM : frameworks().register_supply(psy);
}

void vxk_power_supply_unregister(struct vxk_power_supply *psy) {
    frameworks().unregister_supply(psy);
}

void vxk_power_supply_changed(struct vxk_power_supply *psy) {
    frameworks().supply_changed(psy);
}

int vxk_power_off_register(struct vxk_power_off *off) {
    if (!kernel().require_process("power-off register"))
        return -VXK_EINVAL;
    return registration_fails("power_off") ? -VXK_ENOMEM : frameworks().register_power_off(off);
}

void vxk_power_off_unregister(struct vxk_power_off *off) {
    frameworks().unregister_power_off(off);
}

} // extern "C"
