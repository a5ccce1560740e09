// The virtual clock and the scheduler: one actor at a time, events before processes.
#include <algorithm>
#include <cstdio>
#include <future>

#include "sim/kernel/kernel_impl.h"

namespace vxsim {

namespace {
thread_local Process *tls_process = nullptr;
thread_local bool tls_interrupt = false;

struct InterruptScope {
    InterruptScope() { tls_interrupt = true; }
    ~InterruptScope() { tls_interrupt = false; }
};
} // namespace

Kernel &Kernel::instance() {
    static Kernel kernel;
    return kernel;
}

Kernel::Kernel() : impl_(std::make_unique<Impl>(*this)) {}

// Processes still blocked at exit (a test that gave up on them) go with their stacks.
Kernel::~Kernel() {
    stop_paced();
}

bool Kernel::in_interrupt() const {
    return tls_interrupt;
}
bool Kernel::in_process() const {
    return tls_process != nullptr && !tls_interrupt;
}

Process *Kernel::Impl::current() const {
    return tls_interrupt ? nullptr : tls_process;
}

void Kernel::violation(std::string what) {
    std::fprintf(stderr, "simulated kernel: %s\n", what.c_str());
    violations_.push_back(std::move(what));
}

bool Kernel::require_process(const char *what) {
    if (in_process())
        return true;
    violation(std::string(what) + " outside process context (it may sleep)");
    return false;
}

std::shared_ptr<Process> Kernel::spawn(std::string name, std::function<void()> body) {
    auto p = std::make_shared<Process>();
    p->name_ = std::move(name);
    p->body_ = std::move(body);
    p->fiber_ = std::make_unique<Fiber>(&Impl::process_main, p.get());
    impl_->processes.push_back(p);
    impl_->wake(p.get());
    return p;
}

// A process runs on its own stack within the scheduler's thread (sim/kernel/fiber.h): the
// baton passes by a switch to the process and back, and only the holder runs.
void Kernel::Impl::process_main(void *arg) {
    auto *p = static_cast<Process *>(arg);
    tls_process = p; // already so on the scheduler's thread, not on a thread of its own
    p->started_ = true;
    p->body_();
    p->done_ = true;
    p->fiber_->exit();
}

void Kernel::Impl::run_slice(Process *p) {
    Process *outer = tls_process;
    tls_process = p;
    p->fiber_->resume();
    tls_process = outer;
}

void Kernel::Impl::block_current() {
    Process *p = current();
    VXSIM_CHECK(p != nullptr);
    p->fiber_->suspend();
}

// A finished process leaves the list; its stack goes with its last reference.
void Kernel::Impl::reap() {
    std::erase_if(processes, [](const std::shared_ptr<Process> &p) { return p->done_; });
}

void Kernel::Impl::run_event() {
    InterruptScope scope;
    k.events_.run_next();
}

// One unit of work: a due event, else a runnable process, else a jump of the clock to the
// next event no later than limit. False when there is nothing to do up to limit.
bool Kernel::Impl::step(Nanoseconds limit) {
    if (!k.events_.empty() && k.events_.next_time() <= k.now_) {
        run_event();
        return true;
    }
    if (!runnable.empty()) {
        Process *p = runnable.front();
        runnable.pop_front();
        run_slice(p);
        if (p->done_)
            reap();
        return true;
    }
    if (!k.events_.empty() && k.events_.next_time() <= limit) {
        k.now_ = k.events_.next_time();
        return true;
    }
    return false;
}

void Kernel::run_until(Nanoseconds t) {
    VXSIM_CHECK(!paced_);
    while (impl_->step(t)) {
    }
    if (t > now_)
        now_ = t;
}

bool Kernel::run_until_done(const std::shared_ptr<Process> &p, Nanoseconds limit) {
    VXSIM_CHECK(!paced_);
    while (!p->done_ && impl_->step(limit)) {
    }
    return p->done_;
}

bool Kernel::run_process(std::string name, std::function<void()> body, Nanoseconds limit) {
    if (paced_) {
        run_in_process(std::move(name), std::move(body));
        return true;
    }
    if (in_process()) { // already inside a process context: just call it
        body();
        return true;
    }
    auto p = spawn(std::move(name), std::move(body));
    bool done = run_until_done(p, now_ + limit);
    if (!done)
        violation("process '" + p->name() + "' did not finish");
    return done;
}

// ---- paced mode ----
//
// Pacing only ever holds the clock back. The clock moves as in an unpaced run, from one
// event's time to the next, and waits for the wall clock when it would run ahead of it; a
// host that cannot keep the pace makes the run late, never the timeline longer. The one
// place wall time enters is an input (a file access) that arrives while the board idles: it
// happens at the virtual time its arrival corresponds to, but never past the next event.

namespace {
// How far the run may lag behind the pace and still catch up; beyond it the lag is
// forgiven, so a host that fell behind does not then run unpaced to make up for it.
constexpr std::chrono::milliseconds kCatchUpLimit{20};
constexpr Nanoseconds kNoEvent = INT64_MAX;
} // namespace

Nanoseconds Kernel::Impl::paced_limit(std::chrono::steady_clock::time_point wall) const {
    double ns = std::chrono::duration<double, std::nano>(wall - pace_wall).count() * speed;
    return pace_virtual + static_cast<Nanoseconds>(ns);
}

std::chrono::steady_clock::time_point Kernel::Impl::wall_time_of(Nanoseconds at) const {
    auto wall_ns = static_cast<double>(at - pace_virtual) / speed;
    return pace_wall + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double, std::nano>(wall_ns));
}

void Kernel::Impl::drain_inbox() {
    if (!inbox_pending.load(std::memory_order_acquire))
        return;
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(inbox_mutex);
        work.swap(inbox);
        inbox_pending.store(false, std::memory_order_relaxed);
    }
    for (auto &fn : work) {
        InterruptScope scope;
        fn();
    }
}

// Nothing is due at the current time: the clock goes to the next event as soon as the pace
// allows, or to an input's arrival time if one comes first. False when asked to stop.
bool Kernel::Impl::advance_paced() {
    Nanoseconds next = k.events_.empty() ? kNoEvent : k.events_.next_time();
    auto wall = std::chrono::steady_clock::now();
    if (next != kNoEvent && next <= paced_limit(wall)) {
        if (next < paced_limit(wall - kCatchUpLimit)) { // too late to catch up
            pace_virtual = next;
            pace_wall = wall;
        }
        k.now_ = next;
        return true;
    }
    std::unique_lock lock(inbox_mutex);
    auto ready = [&] { return !inbox.empty() || stop_requested; };
    if (next == kNoEvent)
        inbox_cv.wait(lock, ready);
    else
        inbox_cv.wait_until(lock, wall_time_of(next), ready);
    if (stop_requested)
        return false;
    if (!inbox.empty()) {
        Nanoseconds arrival = paced_limit(std::chrono::steady_clock::now());
        k.now_ = std::max(k.now_, std::min(arrival, next));
    }
    return true;
}

void Kernel::Impl::paced_loop() {
    while (!stop_requested.load(std::memory_order_acquire)) {
        drain_inbox();
        if (step(k.now_))
            continue;
        if (!advance_paced())
            return;
    }
}

void Kernel::start_paced(double speed) {
    VXSIM_CHECK(!paced_ && speed > 0);
    impl_->speed = speed;
    impl_->pace_wall = std::chrono::steady_clock::now();
    impl_->pace_virtual = now_;
    impl_->stop_requested = false;
    paced_ = true;
    impl_->scheduler_thread = std::thread([this] { impl_->paced_loop(); });
}

void Kernel::stop_paced() {
    if (!paced_)
        return;
    {
        std::lock_guard lock(impl_->inbox_mutex);
        impl_->stop_requested = true;
    }
    impl_->inbox_cv.notify_all();
    impl_->scheduler_thread.join();
    paced_ = false;
}

void Kernel::run_on_scheduler(std::function<void()> fn) {
    if (!paced_) {
        fn();
        return;
    }
    std::promise<void> done;
    {
        std::lock_guard lock(impl_->inbox_mutex);
        impl_->inbox.push_back([&] {
            fn();
            done.set_value();
        });
        impl_->inbox_pending.store(true, std::memory_order_release);
    }
    impl_->inbox_cv.notify_all();
    done.get_future().wait();
}

void Kernel::run_in_process(std::string name, std::function<void()> body) {
    if (!paced_) {
        run_process(std::move(name), std::move(body));
        return;
    }
    std::promise<void> done;
    run_on_scheduler([&] {
        spawn(name, [&] {
            body();
            done.set_value();
        });
    });
    done.get_future().wait();
}

} // namespace vxsim
