// The simulated kernel: virtual clock, deterministic scheduler, GPIO lines with edges,
// interrupts, high-resolution timers, sysfs, drivers, I2C, files and the kernel log.
//
// One Kernel exists per process (the driver's state is module-level, so is ours).
// Exactly one actor runs at a time: the scheduler (running events: timer expiries and
// interrupt handlers in interrupt context, and board actions) or one process context
// (probe, an attribute access). Process contexts switch only at msleep, mutex waits and
// their end; while every process sleeps the clock jumps to the next event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/kernel_services.h"
#include "sim/kernel/event_queue.h"
#include "sim/kernel/fiber.h"

namespace vxsim {

using Nanoseconds = int64_t;
constexpr Nanoseconds kMillisecond = 1000000;
constexpr Nanoseconds kMicrosecond = 1000;
constexpr Nanoseconds kSecond = 1000000000;

// A device's announcement, as udev receives it: what happened, where in /sys, and the
// attribute files a rule run for it finds in the device's folder.
struct Uevent {
    std::string action;  // "add", "remove"
    std::string devpath; // relative to /sys: "devices/platform/vornalux/vornalux/mcu"
    std::vector<std::string> files;
};

struct LogLine {
    Nanoseconds time;
    int level;
    std::string text; // without trailing newline
};

// One level change of a GPIO line.
struct Edge {
    Nanoseconds time;
    int level;
};

// A GPIO line of the simulated chip, numbered by the Pi's GPIO number.
struct Line {
    int number = 0;
    int level = 0;          // physical level
    bool requested = false; // held by a gpiod_get
    int claims = 0;         // successful gpiod_gets so far
    bool output = false;    // direction while requested
    std::string consumer;
    std::vector<Edge> history; // every change, with the initial level at time 0
    // Peers that watch the physical level (the simulated MCU watches the transmit line).
    std::vector<std::function<void(Nanoseconds, int)>> watchers;
};

// What a test can inject into the services a probe uses.
struct KernelFaults {
    bool class_create = false;
    std::set<std::string> device_create;  // device names whose creation fails
    std::set<std::string> device_file;    // "device/file" whose creation fails
    std::set<std::string> gpio_claim;     // connection ids whose claim fails
    std::set<std::string> gpio_not_ready; // connection ids whose controller is not there yet
    std::set<std::string> gpio_can_sleep; // connection ids on a controller that may sleep
    std::set<std::string> irq_request;    // names under which an interrupt request fails
    std::set<int> irq_request_number;     // interrupt numbers whose request fails
    bool i2c_register = false;            // I2C driver registration fails
    // Timer expiries that run late, as on a loaded machine or in a virtual machine that is
    // not given its turn: how long after its expiry time this expiry of `timer` runs (0 on
    // time). The timer keeps its expiry time, so the callback sees the lateness in the clock.
    std::function<Nanoseconds(const vxk_hrtimer *timer)> timer_lateness;
    // Runs in interrupt context as a callback of `timer` begins, before it: what another
    // processor's interrupt handler does at that moment (the timer counts as running).
    std::function<void(const vxk_hrtimer *timer)> timer_callback_entry;
};

// A late-expiry rule for KernelFaults::timer_lateness: each expiry, with probability
// `rate`, runs late by a delay drawn evenly from [min_delay, max_delay]; reproduced from seed.
struct LateTimers {
    double rate = 0;
    Nanoseconds min_delay = 0;
    Nanoseconds max_delay = 0;
    uint32_t seed = 1;
};
std::function<Nanoseconds(const vxk_hrtimer *)> late_timers(LateTimers rule);

// Counts of what is live, for leak and double-release checks.
struct Resources {
    int lines = 0;
    int irqs = 0;
    int armed_timers = 0;
    int classes = 0;
    int devices = 0;
    int files = 0;
    int node_refs = 0;
    int i2c_drivers = 0;
    int open_files = 0;
    int framework_objects = 0; // watchdog, LEDs, input devices, supplies, power-off handlers
    bool operator==(const Resources &) const = default;
};

// An I2C device model on the simulated bus.
class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    // A write of buf; returns bytes accepted or a negative error (no acknowledge: -ENXIO etc.).
    virtual int write(const uint8_t *buf, int count) = 0;
    // A read into buf; returns bytes delivered or a negative error.
    virtual int read(uint8_t *buf, int count) = 0;
};

struct I2cClientDecl {
    std::string compatible; // "zentrovia,atecc", or empty
    std::string id;         // I2C id name ("atecc"), or empty
    int address = 0;
    I2cDevice *device = nullptr; // not owned
};

struct I2cTransfer {
    Nanoseconds time;
    int address;
    bool read;
    int count;
    int result;
};

// One access made through sysfs by a simulated process.
struct SysfsResult {
    long rc = 0;      // bytes read/written, or a negative error
    std::string data; // what a read returned
};

class Process;

// The non-empty components of a slash-separated path ("class/vornalux/led").
std::vector<std::string> split_path(const std::string &path);
// The components joined with '/'.
std::string join_path(const std::vector<std::string> &parts);

class Kernel {
  public:
    static Kernel &instance();
    Kernel(const Kernel &) = delete;
    Kernel &operator=(const Kernel &) = delete;

    // ---- clock and scheduling ----
    Nanoseconds now() const { return now_; }
    // Runs fn in interrupt-like context at absolute time `at` (never before now).
    template <typename F> void schedule(Nanoseconds at, F &&fn) {
        events_.push(at < now_ ? now_ : at, std::forward<F>(fn));
    }
    template <typename F> void schedule_in(Nanoseconds delay, F &&fn) {
        schedule(now_ + delay, std::forward<F>(fn));
    }
    // Starts a process context; it runs when the scheduler next gets to it.
    std::shared_ptr<Process> spawn(std::string name, std::function<void()> body);
    // Runs the scheduler until virtual time `t` (all events at or before t are run).
    void run_until(Nanoseconds t);
    void run_for(Nanoseconds d) { run_until(now_ + d); }
    // Runs until the process has finished; false if it is still running at `limit`.
    bool run_until_done(const std::shared_ptr<Process> &p, Nanoseconds limit = 3600 * kSecond);
    // Runs one process body to completion and returns after it (a convenience for tests).
    bool run_process(std::string name, std::function<void()> body,
                     Nanoseconds limit = 3600 * kSecond);
    // Paced mode: the scheduler runs on its own thread and virtual time follows the wall
    // clock times `speed`. Other threads may then call run_in_process.
    void start_paced(double speed);
    void stop_paced();
    bool paced() const { return paced_; }
    // From any thread in paced mode: runs body in a new process context, waits for it.
    void run_in_process(std::string name, std::function<void()> body);
    // Runs fn on the scheduler's side (between actors) from any thread in paced mode.
    void run_on_scheduler(std::function<void()> fn);
    bool in_interrupt() const;
    bool in_process() const;
    // Events run so far (timer expiries, interrupts, board actions), for benchmarks.
    uint64_t events_run() const { return events_.ran(); }

    // ---- GPIO chip and the board's device-tree node ----
    Line &line(int number);
    // Declares the board node: connection id -> GPIO number.
    void dt_declare_line(const std::string &con_id, int gpio_number);
    void dt_clear_lines();
    bool dt_board_node = true; // a node compatible "zentrovia,vornalux" exists
    // Board side: drive the level of a line that the driver does not drive.
    void set_input_level(int number, int level);

    // ---- files (/proc/device-tree/model) ----
    std::optional<std::string> pi_model_text; // nullopt: the file cannot be opened

    // ---- I2C ----
    void i2c_declare(const I2cClientDecl &client);
    void i2c_clear();
    const std::vector<I2cTransfer> &i2c_log() const { return i2c_log_; }
    void append_i2c(I2cTransfer transfer) { i2c_log_.push_back(transfer); }
    int i2c_registrations() const; // successful I2C driver registrations so far

    // ---- module and drivers ----
    // Loads the module: sets parameters ("model_num=7"), runs its init in a process context
    // (which binds the board device when a driver matches it). Returns init's result.
    int insmod(const vxk_module &module, const std::vector<std::string> &params = {});
    // The module's parameter values as /sys/module/<name>/parameters shows them.
    std::map<std::string, int> module_params() const;
    void rmmod();
    void unbind(); // removes the bound board device (runs remove)
    int bind();    // binds the board device again (runs probe); probe's result
    // A second board node matching the driver appears (a doubled overlay): runs probe for it
    // and returns probe's result. It never binds; the first board stays as it was.
    int probe_second_board();
    bool bound() const { return bound_; }
    int last_probe_result() const { return last_probe_; }

    // ---- sysfs, for simulated processes (call from a process context) ----
    // path relative to /sys: "class/vornalux/led/status".
    SysfsResult sysfs_read(const std::string &path);
    // One write() call: at most one page reaches the handler; rc tells how much was taken.
    SysfsResult sysfs_write(const std::string &path, std::string_view data);
    // Writes the whole text as cat does: repeated write() calls until done or an error.
    SysfsResult sysfs_write_all(const std::string &path, std::string_view data);
    // Names: "vornalux" classes; "led" devices; files of a device in creation order.
    std::vector<std::string> class_names() const;
    std::vector<std::string> device_names(const std::string &cls) const;
    std::vector<std::string> file_names(const std::string &cls, const std::string &dev) const;
    int file_mode(const std::string &path) const; // -1 when absent
    const std::vector<Uevent> &uevents() const;
    // Notification count of a file's node (each kernfs_notify adds one).
    uint64_t notify_count(const std::string &path) const;
    // Called (on the scheduler side) at every kernfs_notify with the file's path.
    std::function<void(const std::string &)> on_notify;

    // ---- log ----
    const std::vector<LogLine> &log() const { return log_; }
    std::string dmesg() const; // "[    1.234567] text\n" lines
    bool log_contains(std::string_view text) const;
    void append_log(LogLine line);
    // Echo every log line to stderr as it is written (for tools).
    bool echo_log = false;

    // ---- accounting and faults ----
    KernelFaults faults;
    Resources resources() const;
    // Misuse seen (sleeping in interrupt context, a double put, an unbalanced enable ...).
    const std::vector<std::string> &violations() const { return violations_; }
    void violation(std::string what);
    // True in a process context; elsewhere what (a call that may sleep) is a misuse.
    bool require_process(const char *what);

    // ---- implementation, used by the vxk_ service files ----
    struct Impl;
    Impl &impl() { return *impl_; }

  private:
    Kernel();
    ~Kernel();
    friend class Process;
    Nanoseconds now_ = 0;
    EventQueue events_; // touched only by the actor that runs
    bool paced_ = false;
    bool bound_ = false;
    int last_probe_ = 0;
    std::vector<LogLine> log_;
    std::vector<std::string> violations_;
    std::vector<I2cTransfer> i2c_log_;
    std::unique_ptr<Impl> impl_;
};

// A process context: a stack of its own that runs only while it holds the scheduler's baton.
class Process {
  public:
    const std::string &name() const { return name_; }
    bool done() const { return done_; }

  private:
    friend class Kernel;
    friend struct Kernel::Impl;
    std::string name_;
    std::function<void()> body_;
    std::unique_ptr<Fiber> fiber_; // its stack and context
    bool done_ = false;
    bool started_ = false;
};

} // namespace vxsim
