// Internal state of the simulated kernel, shared by its files (the vxk_ ones: the boundary).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <queue>
#include <set>

#include "sim/kernel/sim_kernel.h"

namespace vxsim {

struct SimClass;
struct SimDevice;

// An attribute file's node; it outlives the file while references are held.
struct SimNode {
    std::string path;
    SimDevice *device = nullptr;
    vxk_attribute *attr = nullptr;
    int refs = 0;
    bool removed = false;
    uint64_t events = 0;
    int active = 0; // handlers running inside the file; removal waits for them, as kernfs does
};

struct SimDevice {
    std::string name;
    SimClass *cls = nullptr;
    SimDevice *parent = nullptr;
    bool live = true;
    std::vector<std::shared_ptr<SimNode>> files; // in creation order
};

struct SimClass {
    std::string name;
    bool live = true;
    std::vector<SimDevice *> devices;
};

struct SimPlatformDevice {
    SimDevice dev;
};

struct SimDesc {
    int gpio = -1;
    bool live = true;
};

struct SimIrq {
    vxk_irq_handler handler = nullptr;
    void *cookie = nullptr;
    unsigned long flags = 0;
    std::string name;
    int depth = 0;
    bool pending = false;
};

struct SimTimer {
    vxk_hrtimer_fn fn = nullptr;
    bool initialised = false;
    bool armed = false;
    bool running = false;
    bool hard = false; // expires in hard interrupt context even on PREEMPT_RT
    Nanoseconds expires = 0;
    uint64_t generation = 0;
    // The lines this timer serves, one bit per GPIO number (the chip has 64, as it has
    // interrupts): its callback read or drove them, or their interrupt handler started it.
    // Releasing one of them while the timer is armed is misuse.
    uint64_t lines = 0;
    void serve_line(int gpio) { lines |= line_bit(gpio); }
    bool serves(int gpio) const { return (lines & line_bit(gpio)) != 0; }
    void stop_serving(int gpio) { lines &= ~line_bit(gpio); }
    static uint64_t line_bit(int gpio) { return gpio >= 0 && gpio < 64 ? uint64_t{1} << gpio : 0; }
};

struct SimMutex {
    bool initialised = false;
    Process *owner = nullptr;
    std::deque<Process *> waiters;
};

struct SimSpinlock {
    bool initialised = false;
    bool held = false;
};

struct SimI2cClient {
    I2cClientDecl decl;
    const vxk_i2c_driver *bound = nullptr;
};

struct SimFile {
    std::string data;
};

struct Kernel::Impl {
    explicit Impl(Kernel &kernel) : k(kernel) {}
    Kernel &k;

    // ---- scheduling ----
    std::deque<Process *> runnable;
    std::vector<std::shared_ptr<Process>> processes;

    bool step(Nanoseconds limit);
    void run_event();
    void run_slice(Process *p);
    void block_current(); // the caller has arranged how the current process is woken
    void wake(Process *p) { runnable.push_back(p); }
    Process *current() const;
    static void process_main(void *process);
    void reap();

    // paced mode
    std::thread scheduler_thread;
    std::mutex inbox_mutex;
    std::condition_variable inbox_cv;
    std::deque<std::function<void()>> inbox;
    std::atomic<bool> inbox_pending{false}; // lets the loop skip the lock while it is empty
    std::atomic<bool> stop_requested{false};
    double speed = 1.0;
    // The pace: virtual time pace_virtual corresponds to wall time pace_wall.
    std::chrono::steady_clock::time_point pace_wall;
    Nanoseconds pace_virtual = 0;
    void paced_loop();
    void drain_inbox();
    bool advance_paced();
    // The latest virtual time the pace allows at a wall time, and the reverse.
    Nanoseconds paced_limit(std::chrono::steady_clock::time_point wall) const;
    std::chrono::steady_clock::time_point wall_time_of(Nanoseconds at) const;

    // ---- GPIO ----
    std::map<int, Line> lines;
    std::map<std::string, int> dt_lines;
    std::vector<std::unique_ptr<SimDesc>> descs;
    void set_level(Line &line, int level);
    SimDesc *live_desc(vxk_gpio_desc *desc, const char *operation);
    void check_line_release(int gpio);
    static int irq_of_gpio(int gpio) { return 200 + gpio; }
    static int gpio_of_irq(int irq) { return irq - 200; }

    // ---- interrupts ----
    std::map<int, SimIrq> irqs;
    int handling_irq = -1; // the interrupt whose handler runs, or -1
    void raise_irq(int irq);
    void dispatch_irq(int irq);

    // ---- timers and mutexes ----
    std::map<const vxk_hrtimer *, SimTimer> timers;
    bool in_hard_timer = false; // a hard timer's callback is running
    std::map<const vxk_mutex *, SimMutex> mutexes;
    std::map<const vxk_spinlock *, SimSpinlock> spinlocks;
    int spinlocks_held = 0;
    SimTimer *firing_timer = nullptr; // the timer whose callback runs, or null
    void arm_timer(vxk_hrtimer *t, SimTimer &timer);
    void fire_timer(vxk_hrtimer *t, uint64_t generation);

    // ---- device model ----
    std::vector<std::unique_ptr<SimClass>> classes;
    std::vector<std::unique_ptr<SimDevice>> devices;
    std::vector<std::shared_ptr<SimNode>> nodes; // keeps every node's address valid
    SimNode *find_file(const std::string &path) const;
    std::set<const char *> show_pages; // the pages of the show handlers running now
    std::vector<Uevent> uevents;

    // ---- drivers and module ----
    SimPlatformDevice board_device;
    SimPlatformDevice second_board_device; // only ever probed, see Kernel::probe_second_board
    const vxk_platform_driver *platform_driver = nullptr;
    const vxk_module *module = nullptr;
    bool module_was_loaded = false;
    bool driver_matches(const vxk_platform_driver *driver) const;
    void probe_board();
    void remove_board();

    // ---- I2C ----
    std::vector<std::unique_ptr<SimI2cClient>> i2c_clients;
    int i2c_drivers = 0;
    int i2c_registrations = 0;

    // ---- files ----
    std::vector<std::unique_ptr<SimFile>> open_files;
};

inline Kernel::Impl &impl() {
    return Kernel::instance().impl();
}

} // namespace vxsim
