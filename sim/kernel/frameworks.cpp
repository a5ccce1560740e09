// The device framework models: what each core decides on its own, and its class files.
#include "sim/kernel/frameworks.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vxsim {

namespace {

Kernel &kernel() {
    return Kernel::instance();
}

constexpr Nanoseconds kTimerTriggerPeriod = 500 * kMillisecond;
constexpr Nanoseconds kHeartbeatOn = 70 * kMillisecond;
constexpr Nanoseconds kHeartbeatOff = 930 * kMillisecond;

SysfsResult text(const std::string &s) {
    return {static_cast<long>(s.size()), s};
}

// sysfs hands a store its text; a trailing newline is the shell's, not the value's.
std::string strip_newline(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::optional<unsigned int> parse_unsigned(const std::string &s) {
    std::string t = strip_newline(s);
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<unsigned int>(std::stoul(t));
}

bool require_process(const char *what) {
    if (kernel().in_process())
        return true;
    kernel().violation(std::string(what) + " outside process context");
    return false;
}

} // namespace

struct Frameworks::Led {
    vxk_led *record = nullptr;
    std::string trigger = "none";
    uint64_t generation = 0; // a trigger change stops the running trigger's timer
};

struct Frameworks::Input {
    vxk_input *record = nullptr;
    std::string sysfs_name; // input0 ...
    int key_state = 0;
    std::vector<InputEvent> events;
};

struct Frameworks::Supply {
    vxk_power_supply *record = nullptr;
    uint64_t changes = 0;
};

Frameworks &Frameworks::instance() {
    static Frameworks frameworks;
    return frameworks;
}

int Frameworks::live_objects() const {
    return (watchdog_ ? 1 : 0) +
           static_cast<int>(leds_.size() + inputs_.size() + supplies_.size() + power_offs_.size());
}

// ---- watchdog core ----

int Frameworks::register_watchdog(vxk_watchdog *wdd) {
    if (watchdog_ != nullptr)
        return -VXK_EBUSY;
    if (wdd->ops == nullptr || wdd->ops->start == nullptr || wdd->ops->ping == nullptr) {
        kernel().violation("watchdog registered without start or ping");
        return -VXK_EINVAL;
    }
    watchdog_ = wdd;
    watchdog_active_ = false;
    return 0;
}

// The driver asks the core to stop a running watchdog when it goes (unless nowayout), as a
// driver that sets the core's stop-on-unregister does.
void Frameworks::unregister_watchdog(vxk_watchdog *wdd) {
    if (watchdog_ != wdd) {
        kernel().violation("watchdog_unregister of a watchdog that is not registered");
        return;
    }
    bool nowayout = wdd->nowayout || watchdog_nowayout_config;
    if (watchdog_active_ && !nowayout && wdd->ops->stop != nullptr)
        wdd->ops->stop(wdd);
    watchdog_ = nullptr;
    watchdog_open_ = false;
    watchdog_active_ = false;
}

int Frameworks::watchdog_open() {
    if (!require_process("watchdog open"))
        return -VXK_EINVAL;
    if (watchdog_ == nullptr)
        return -VXK_ENODEV;
    if (watchdog_open_)
        return -VXK_EBUSY;
    if (!watchdog_active_) {
        int rc = watchdog_->ops->start(watchdog_);
        if (rc != 0)
            return rc;
    }
    watchdog_open_ = true;
    watchdog_active_ = true;
    watchdog_expect_close_ = false;
    return 0;
}

long Frameworks::watchdog_write(const std::string &data) {
    if (!watchdog_open_ || watchdog_ == nullptr)
        return -VXK_EINVAL;
    if (data.empty())
        return 0;
    bool nowayout = watchdog_->nowayout || watchdog_nowayout_config;
    watchdog_expect_close_ = !nowayout && data.find('V') != std::string::npos;
    int rc = watchdog_->ops->ping(watchdog_);
    return rc != 0 ? rc : static_cast<long>(data.size());
}

int Frameworks::watchdog_keepalive() {
    if (!watchdog_open_ || watchdog_ == nullptr)
        return -VXK_EINVAL;
    return watchdog_->ops->ping(watchdog_);
}

// As the core: range check first, then the driver; the core pings after a new timeout.
int Frameworks::watchdog_set_timeout(unsigned int seconds) {
    if (!watchdog_open_ || watchdog_ == nullptr)
        return -VXK_EINVAL;
    if (watchdog_->ops->set_timeout == nullptr)
        return -VXK_ENOTSUPP;
    if (seconds < watchdog_->min_timeout_s ||
        (watchdog_->max_timeout_s != 0 && seconds > watchdog_->max_timeout_s))
        return -VXK_EINVAL;
    int rc = watchdog_->ops->set_timeout(watchdog_, seconds);
    if (rc != 0)
        return rc;
    watchdog_->timeout_s = seconds;
    return watchdog_->ops->ping(watchdog_);
}

unsigned int Frameworks::watchdog_timeout() const {
    return watchdog_ ? watchdog_->timeout_s : 0;
}

unsigned int Frameworks::watchdog_bootstatus() const {
    return watchdog_ ? watchdog_->bootstatus : 0;
}

int Frameworks::watchdog_close() {
    if (!require_process("watchdog close"))
        return -VXK_EINVAL;
    if (!watchdog_open_ || watchdog_ == nullptr)
        return -VXK_EINVAL;
    bool nowayout = watchdog_->nowayout || watchdog_nowayout_config;
    int rc = 0;
    if (watchdog_expect_close_ && !nowayout && watchdog_->ops->stop != nullptr)
        rc = watchdog_->ops->stop(watchdog_);
    if (watchdog_expect_close_ && !nowayout && rc == 0)
        watchdog_active_ = false;
    else
        kernel().append_log(
            {kernel().now(), VXK_LOG_ERR, "watchdog: watchdog0: watchdog did not stop!"});
    watchdog_open_ = false;
    watchdog_expect_close_ = false;
    return 0;
}

std::map<std::string, Frameworks::ClassFile> Frameworks::watchdog_files() const {
    std::map<std::string, ClassFile> files;
    files["identity"] = {0444, [this] { return text(std::string(watchdog_->identity) + "\n"); },
                         nullptr};
    files["timeout"] = {0444, [this] { return text(std::to_string(watchdog_->timeout_s) + "\n"); },
                        nullptr};
    files["bootstatus"] = {
        0444, [this] { return text(std::to_string(watchdog_->bootstatus) + "\n"); }, nullptr};
    files["state"] = {0444, [this] { return text(watchdog_active_ ? "active\n" : "inactive\n"); },
                      nullptr};
    files["nowayout"] = {0444,
                         [this] {
                             bool nowayout = watchdog_->nowayout || watchdog_nowayout_config;
                             return text(nowayout ? "1\n" : "0\n");
                         },
                         nullptr};
    return files;
}

// ---- LED class ----

int Frameworks::register_led(vxk_led *led) {
    if (led->name == nullptr || led->brightness_set == nullptr)
        return -VXK_EINVAL;
    if (find_led(led->name) != nullptr)
        return -VXK_EEXIST;
    auto entry = std::make_unique<Led>();
    entry->record = led;
    leds_.push_back(std::move(entry));
    return 0;
}

// Unregistering stops the trigger and turns the LED off, as the class does.
void Frameworks::unregister_led(vxk_led *led) {
    for (auto it = leds_.begin(); it != leds_.end(); ++it) {
        if ((*it)->record == led) {
            ++(*it)->generation;
            led->brightness_set(led, 0);
            leds_.erase(it);
            return;
        }
    }
    kernel().violation("led_unregister of an LED that is not registered");
}

std::vector<std::string> Frameworks::led_names() const {
    std::vector<std::string> names;
    for (const auto &led : leds_)
        names.push_back(led->record->name);
    return names;
}

std::vector<std::string> Frameworks::led_triggers() {
    return {"none", "default-on", "timer", "heartbeat"};
}

Frameworks::Led *Frameworks::find_led(const std::string &name) const {
    for (const auto &led : leds_)
        if (name == led->record->name)
            return led.get();
    return nullptr;
}

// Trigger steps run as timer expiries: in interrupt context, as the kernel's triggers do.
void Frameworks::led_run_trigger(Led *led, uint64_t generation, bool on) {
    if (led->generation != generation)
        return;
    led->record->brightness_set(led->record, on ? led->record->max_brightness : 0);
    Nanoseconds next =
        led->trigger == "timer" ? kTimerTriggerPeriod : (on ? kHeartbeatOn : kHeartbeatOff);
    kernel().schedule_in(next, [this, led, generation, on] {
        if (find_led(led->record->name) == led)
            led_run_trigger(led, generation, !on);
    });
}

int Frameworks::led_set_trigger(Led *led, const std::string &trigger) {
    auto known = led_triggers();
    if (std::find(known.begin(), known.end(), trigger) == known.end())
        return -VXK_EINVAL;
    uint64_t generation = ++led->generation;
    led->trigger = trigger;
    if (trigger == "none")
        return 0;
    if (trigger == "default-on") {
        led->record->brightness_set(led->record, led->record->max_brightness);
        return 0;
    }
    kernel().schedule_in(0, [this, led, generation] { led_run_trigger(led, generation, true); });
    return 0;
}

std::map<std::string, Frameworks::ClassFile> Frameworks::led_files(Led *led) const {
    auto *self = const_cast<Frameworks *>(this);
    std::map<std::string, ClassFile> files;
    files["brightness"] = {
        0644,
        [led] {
            int value = led->record->brightness_get ? led->record->brightness_get(led->record) : 0;
            return text(std::to_string(value) + "\n");
        },
        [self, led](const std::string &data) -> SysfsResult {
            std::optional<unsigned int> value = parse_unsigned(data);
            if (!value)
                return {-VXK_EINVAL, {}};
            // Writing 0 ends a trigger, as the class does; any value is passed on capped.
            if (*value == 0)
                self->led_set_trigger(led, "none");
            led->record->brightness_set(led->record, std::min(*value, led->record->max_brightness));
            return {static_cast<long>(data.size()), {}};
        }};
    files["max_brightness"] = {
        0444, [led] { return text(std::to_string(led->record->max_brightness) + "\n"); }, nullptr};
    files["trigger"] = {0644,
                        [led] {
                            std::string out;
                            for (const std::string &t : led_triggers())
                                out += (t == led->trigger ? "[" + t + "]" : t) + " ";
                            out.back() = '\n';
                            return text(out);
                        },
                        [self, led](const std::string &data) -> SysfsResult {
                            int rc = self->led_set_trigger(led, strip_newline(data));
                            return {rc < 0 ? rc : static_cast<long>(data.size()), {}};
                        }};
    return files;
}

// ---- input ----

int Frameworks::register_input(vxk_input *input) {
    if (input->name == nullptr || (input->bell && input->bell_set == nullptr))
        return -VXK_EINVAL;
    auto in = std::make_unique<Input>();
    in->record = input;
    in->sysfs_name = "input" + std::to_string(next_input_++);
    inputs_.push_back(std::move(in));
    return 0;
}

void Frameworks::unregister_input(vxk_input *input) {
    for (auto it = inputs_.begin(); it != inputs_.end(); ++it) {
        if ((*it)->record == input) {
            inputs_.erase(it);
            return;
        }
    }
    kernel().violation("input_unregister of a device that is not registered");
}

// The input core passes a key event on only when the key's state changes.
void Frameworks::report_key(vxk_input *input, int pressed) {
    for (auto &in : inputs_) {
        if (in->record != input)
            continue;
        int state = pressed ? 1 : 0;
        if (input->key_code == 0 || in->key_state == state)
            return;
        in->key_state = state;
        in->events.push_back({kernel().now(), kEvKey, input->key_code, state});
        in->events.push_back({kernel().now(), kEvSyn, 0, 0});
        if (kernel().on_notify)
            kernel().on_notify("class/input/" + in->sysfs_name + "/events");
        return;
    }
    kernel().violation("input_report_key on a device that is not registered");
}

std::vector<std::string> Frameworks::input_names() const {
    std::vector<std::string> names;
    for (const auto &in : inputs_)
        names.push_back(in->record->name);
    return names;
}

Frameworks::Input *Frameworks::find_input(const std::string &name) const {
    for (const auto &in : inputs_)
        if (name == in->record->name || name == in->sysfs_name)
            return in.get();
    return nullptr;
}

const std::vector<InputEvent> &Frameworks::input_events(const std::string &name) const {
    static const std::vector<InputEvent> none;
    Input *in = find_input(name);
    return in ? in->events : none;
}

// An event written to the device goes to its event handler under the core's event lock.
int Frameworks::input_bell(const std::string &name, int on) {
    Input *in = find_input(name);
    if (in == nullptr || !in->record->bell)
        return -VXK_EINVAL;
    vxk_input *record = in->record;
    kernel().schedule_in(0, [record, on] { record->bell_set(record, on); });
    kernel().run_for(0);
    return 0;
}

namespace {
std::string event_line(const InputEvent &e) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld", static_cast<long long>(e.time / kSecond),
                  static_cast<long long>((e.time % kSecond) / kMicrosecond));
    std::string type = e.type == kEvKey ? "EV_KEY" : e.type == kEvSnd ? "EV_SND" : "EV_SYN";
    return std::string(stamp) + " " + type + " " + std::to_string(e.code) + " " +
           std::to_string(e.value) + "\n";
}
} // namespace

std::map<std::string, Frameworks::ClassFile> Frameworks::input_files(Input *in) const {
    std::map<std::string, ClassFile> files;
    files["name"] = {0444, [in] { return text(std::string(in->record->name) + "\n"); }, nullptr};
    files["events"] = {0444,
                       [in] {
                           std::string out;
                           for (const InputEvent &e : in->events)
                               out += event_line(e);
                           return text(out);
                       },
                       nullptr};
    return files;
}

// ---- power supply ----

int Frameworks::register_supply(vxk_power_supply *psy) {
    if (psy->name == nullptr || psy->online == nullptr)
        return -VXK_EINVAL;
    if (find_supply(psy->name) != nullptr)
        return -VXK_EEXIST;
    auto entry = std::make_unique<Supply>();
    entry->record = psy;
    supplies_.push_back(std::move(entry));
    return 0;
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
    std::map<std::string, ClassFile> files;
    files["type"] = {0444, [] { return text("Mains\n"); }, nullptr};
    files["online"] = {0444,
                       [s]() -> SysfsResult {
                           int online = s->record->online(s->record);
                           if (online < 0)
                               return {online, {}};
                           return text(std::to_string(online) + "\n");
                       },
                       nullptr};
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

int Frameworks::file_mode(const std::string &path) const {
    std::vector<std::string> parts = split_path(path);
    if (parts.size() != 4 || parts[0] != "class")
        return -1;
    auto files = class_files(parts[1], parts[2]);
    auto it = files.find(parts[3]);
    return it == files.end() ? -1 : it->second.mode;
}

SysfsResult Frameworks::read(const std::string &path) {
    std::vector<std::string> parts = split_path(path);
    if (parts.size() != 4 || parts[0] != "class")
        return {-VXK_ENOENT, {}};
    auto files = class_files(parts[1], parts[2]);
    auto it = files.find(parts[3]);
    if (it == files.end())
        return {-VXK_ENOENT, {}};
    return it->second.read ? it->second.read() : SysfsResult{-VXK_EACCES, {}};
}

SysfsResult Frameworks::write(const std::string &path, const std::string &data) {
    std::vector<std::string> parts = split_path(path);
    if (parts.size() != 4 || parts[0] != "class")
        return {-VXK_ENOENT, {}};
    auto files = class_files(parts[1], parts[2]);
    auto it = files.find(parts[3]);
    if (it == files.end())
        return {-VXK_ENOENT, {}};
    return it->second.write ? it->second.write(data) : SysfsResult{-VXK_EACCES, {}};
}

} // namespace vxsim
