// Models of the kernel's device frameworks the driver registers with: the watchdog core, the
// LED class with its triggers, input devices, the power-supply class, the power-off handlers,
// and the firmware properties of the board node.
//
// Each model behaves as its kernel framework does towards the driver (which callbacks run
// when, in which context, what the core itself decides) and offers the user's side: the
// watchdog's character device operations, the class files under class/leds, power_supply,
// watchdog and input, and the events an input reader would get.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/kernel/sim_kernel.h"

namespace vxsim {

struct InputEvent {
    Nanoseconds time;
    unsigned int type; // EV_KEY 1, EV_SND 0x12, EV_SYN 0
    unsigned int code;
    int value;
};

enum : unsigned int { kEvSyn = 0, kEvKey = 1, kEvSnd = 0x12 };
// Watchdog ioctl results the core gives without asking the driver.
enum : int { kWatchdogEnodev = -VXK_ENODEV };

class Frameworks {
  public:
    static Frameworks &instance();

    // ---- board node properties (set before the probe) ----
    // An empty vector is a boolean property; otherwise the property's u32 cells.
    std::map<std::string, std::vector<uint32_t>> board_properties;

    // ---- watchdog core, /dev/watchdog0 (process context: the driver may sleep) ----
    bool watchdog_nowayout_config = false; // as the kernel's CONFIG_WATCHDOG_NOWAYOUT
    bool watchdog_registered() const { return watchdog_ != nullptr; }
    bool watchdog_active() const { return watchdog_active_; }
    int watchdog_open();
    // write(): any byte pings; 'V' arms the magic close (unless nowayout).
    long watchdog_write(const std::string &data);
    int watchdog_keepalive();
    int watchdog_set_timeout(unsigned int seconds); // WDIOC_SETTIMEOUT
    unsigned int watchdog_timeout() const;          // WDIOC_GETTIMEOUT
    unsigned int watchdog_bootstatus() const;       // WDIOC_GETBOOTSTATUS
    int watchdog_close();

    // ---- LED class ----
    std::vector<std::string> led_names() const;
    // Triggers the model offers: none, default-on, timer (500 ms on, 500 ms off), heartbeat.
    static std::vector<std::string> led_triggers();

    // ---- input ----
    // Input devices in registration order: input0, input1 ...
    std::vector<std::string> input_names() const;
    const std::vector<InputEvent> &input_events(const std::string &name) const;
    // What a program writing EV_SND SND_BELL to the device's event file does.
    int input_bell(const std::string &name, int on);

    // ---- power supply ----
    uint64_t power_supply_changes(const std::string &name) const;
    // The supply's uevents as udev gets them: ACTION and the POWER_SUPPLY_ properties (an add
    // without them, then the class's change with them).
    const std::vector<std::map<std::string, std::string>> &
    power_supply_uevents(const std::string &name) const;

    // ---- power-off ----
    // The end of a power-off: runs the registered handlers with interrupts off, then
    // "stops the machine". Call from a test's own thread, not from a process context.
    void power_off();
    std::optional<Nanoseconds> machine_stopped_at() const { return stopped_at_; }

    // ---- class files, as sysfs shows them ("class/leds/<name>/brightness") ----
    std::vector<std::string> classes() const; // leds, power_supply, watchdog, input
    std::vector<std::string> devices(const std::string &cls) const;
    std::vector<std::string> files(const std::string &cls, const std::string &dev) const;
    int file_mode(const std::string &path) const; // -1 when absent
    SysfsResult read(const std::string &path);    // process context
    SysfsResult write(const std::string &path, const std::string &data);

    // Registered objects, for the teardown check.
    int live_objects() const;

    // ---- used by the vxk_ service files ----
    struct Led;
    struct Input;
    struct Supply;
    int register_watchdog(vxk_watchdog *wdd);
    void unregister_watchdog(vxk_watchdog *wdd);
    void watchdog_timeout_changed(vxk_watchdog *wdd);
    int register_led(vxk_led *led);
    void unregister_led(vxk_led *led);
    int register_input(vxk_input *input);
    void unregister_input(vxk_input *input);
    void report_key(vxk_input *input, int pressed);
    int register_supply(vxk_power_supply *psy);
    void unregister_supply(vxk_power_supply *psy);
    void supply_changed(vxk_power_supply *psy);
    int register_power_off(vxk_power_off *off);
    void unregister_power_off(vxk_power_off *off);

  private:
    Frameworks() = default;
    struct ClassFile {
        int mode;
        std::function<SysfsResult()> read;
        std::function<SysfsResult(const std::string &)> write;
    };
    std::map<std::string, ClassFile> class_files(const std::string &cls,
                                                 const std::string &dev) const;
    // The file at "class/<class>/<device>/<file>", if there is one.
    std::optional<ClassFile> class_file(const std::string &path) const;
    std::map<std::string, ClassFile> watchdog_files() const;
    // The registered watchdog's or the kernel's configuration: no stopping it once started.
    bool watchdog_nowayout() const { return watchdog_->nowayout || watchdog_nowayout_config; }
    std::map<std::string, ClassFile> led_files(Led *led) const;
    std::map<std::string, ClassFile> input_files(Input *input) const;
    std::map<std::string, ClassFile> supply_files(Supply *supply) const;
    std::map<std::string, std::string> supply_uevent(Supply *supply, const char *action) const;
    Led *find_led(const std::string &name) const;
    Input *find_input(const std::string &name) const;
    Supply *find_supply(const std::string &name) const;
    Supply *find_supply_record(const vxk_power_supply *psy) const;
    int led_set_trigger(Led *led, const std::string &trigger);
    void led_run_trigger(Led *led, uint64_t generation, bool on);

    vxk_watchdog *watchdog_ = nullptr;
    bool watchdog_open_ = false;
    bool watchdog_active_ = false;
    bool watchdog_expect_close_ = false;
    // The core's own copy, as the kernel's watchdog device keeps it: what the driver gave at
    // registration, a set_timeout it took, or a change it announced.
    unsigned int watchdog_timeout_s_ = 0;
    std::vector<std::unique_ptr<Led>> leds_;
    uint64_t led_generations_ = 0; // one counter for every LED's trigger generations
    std::vector<std::unique_ptr<Input>> inputs_;
    int next_input_ = 0;
    std::vector<std::unique_ptr<Supply>> supplies_;
    std::vector<vxk_power_off *> power_offs_;
    std::optional<Nanoseconds> stopped_at_;
};

} // namespace vxsim
