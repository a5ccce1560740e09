// The LED class, as the simulated kernel models it (triggers run as timer expiries, the
// class files), and the boundary's registration with it.
#include "sim/kernel/boundary.h"
#include "sim/kernel/frameworks_impl.h"

using vxsim::boundary::frameworks;
using vxsim::boundary::kernel;
using vxsim::boundary::registration_fails;

namespace vxsim {

using namespace framework_models;

constexpr Nanoseconds kTimerTriggerPeriod = 500 * kMillisecond;
constexpr Nanoseconds kHeartbeatOn = 70 * kMillisecond;
constexpr Nanoseconds kHeartbeatOff = 930 * kMillisecond;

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
            (*it)->generation = ++led_generations_;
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
// A step of an LED unregistered since, or whose trigger changed, does nothing: the LED is
// looked for by address before it is touched, and generations come from one counter, so a
// later LED at the same address never has the stale step's.
void Frameworks::led_run_trigger(Led *led, uint64_t generation, bool on) {
    bool registered = std::any_of(leds_.begin(), leds_.end(),
                                  [led](const std::unique_ptr<Led> &l) { return l.get() == led; });
    if (!registered || led->generation != generation)
        return;
    led->record->brightness_set(led->record, on ? led->record->max_brightness : 0);
    Nanoseconds next =
        led->trigger == "timer" ? kTimerTriggerPeriod : (on ? kHeartbeatOn : kHeartbeatOff);
    kernel().schedule_in(next,
                         [this, led, generation, on] { led_run_trigger(led, generation, !on); });
}

int Frameworks::led_set_trigger(Led *led, const std::string &trigger) {
    auto known = led_triggers();
    if (std::find(known.begin(), known.end(), trigger) == known.end())
        return -VXK_EINVAL;
    uint64_t generation = led->generation = ++led_generations_;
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

} // namespace vxsim

extern "C" {

int vxk_led_register(struct vxk_led *led, struct vxk_device *) {
    if (!kernel().require_process("led_register"))
        return -VXK_EINVAL;
    return registration_fails("leds") ? -VXK_ENOMEM : frameworks().register_led(led);
}

void vxk_led_unregister(struct vxk_led *led) {
    frameworks().unregister_led(led);
}

} // extern "C"
