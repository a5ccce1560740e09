// The virtual clock and the scheduler: one actor at a time, events before processes.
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

Kernel::~Kernel() {
    stop_paced();
    // Processes still blocked at exit (a test that gave up on them) are left to the OS.
    for (auto &p : impl_->processes)
        if (p->thread_.joinable())
            p->thread_.detach();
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

void Kernel::schedule(Nanoseconds at, std::function<void()> fn) {
    impl_->events.push({at < now_ ? now_ : at, impl_->next_seq++, std::move(fn)});
}

std::shared_ptr<Process> Kernel::spawn(std::string name, std::function<void()> body) {
    auto p = std::make_shared<Process>();
    p->name_ = std::move(name);
    p->body_ = std::move(body);
    impl_->processes.push_back(p);
    Process *raw = p.get();
    p->thread_ = std::thread([this, raw] { impl_->thread_main(raw); });
    impl_->wake(raw);
    return p;
}

void Kernel::Impl::thread_main(Process *p) {
    {
        std::unique_lock lock(baton);
        p->cv_.wait(lock, [&] { return running == p; });
    }
    tls_process = p;
    p->started_ = true;
    p->body_();
    std::unique_lock lock(baton);
    p->done_ = true;
    running = nullptr;
    scheduler_cv.notify_all();
}

void Kernel::Impl::run_slice(Process *p) {
    std::unique_lock lock(baton);
    running = p;
    p->cv_.notify_all();
    scheduler_cv.wait(lock, [&] { return running == nullptr; });
}

void Kernel::Impl::block_current() {
    Process *p = current();
    VXK_ASSERT(p != nullptr);
    std::unique_lock lock(baton);
    running = nullptr;
    scheduler_cv.notify_all();
    p->cv_.wait(lock, [&] { return running == p; });
}

void Kernel::Impl::reap() {
    for (auto it = processes.begin(); it != processes.end();) {
        if ((*it)->done_) {
            if ((*it)->thread_.joinable())
                (*it)->thread_.join();
            it = processes.erase(it);
        } else {
            ++it;
        }
    }
}

void Kernel::Impl::run_event() {
    Event e = events.top();
    events.pop();
    InterruptScope scope;
    e.fn();
}

// One unit of work: a due event, else a runnable process, else a jump of the clock to the
// next event no later than limit. False when there is nothing to do up to limit.
bool Kernel::Impl::step(Nanoseconds limit) {
    if (!events.empty() && events.top().time <= k.now_) {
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
    if (!events.empty() && events.top().time <= limit) {
        k.now_ = events.top().time;
        return true;
    }
    return false;
}

void Kernel::run_until(Nanoseconds t) {
    VXK_ASSERT(!paced_);
    while (impl_->step(t)) {
    }
    if (t > now_)
        now_ = t;
}

bool Kernel::run_until_done(const std::shared_ptr<Process> &p, Nanoseconds limit) {
    VXK_ASSERT(!paced_);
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

Nanoseconds Kernel::Impl::wall_now_virtual() const {
    auto wall = std::chrono::steady_clock::now() - wall_origin;
    double ns = std::chrono::duration<double, std::nano>(wall).count() * speed;
    return virtual_origin + static_cast<Nanoseconds>(ns);
}

void Kernel::Impl::drain_inbox() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(inbox_mutex);
        work.swap(inbox);
    }
    for (auto &fn : work) {
        InterruptScope scope;
        fn();
    }
}

void Kernel::Impl::paced_loop() {
    for (;;) {
        {
            std::lock_guard lock(inbox_mutex);
            if (stop_requested)
                return;
        }
        Nanoseconds wall_virtual = wall_now_virtual();
        if (wall_virtual > k.now_ && (events.empty() || events.top().time > wall_virtual))
            k.now_ = wall_virtual;
        drain_inbox();
        if (step(k.now_))
            continue;
        std::unique_lock lock(inbox_mutex);
        if (!inbox.empty() || stop_requested)
            continue;
        if (events.empty()) {
            inbox_cv.wait_for(lock, std::chrono::milliseconds(50));
        } else {
            double wait_ns = static_cast<double>(events.top().time - wall_now_virtual()) / speed;
            if (wait_ns > 0)
                inbox_cv.wait_for(lock, std::chrono::nanoseconds(static_cast<int64_t>(wait_ns)));
            lock.unlock();
            if (wall_now_virtual() >= events.top().time)
                k.now_ = events.top().time;
        }
    }
}

void Kernel::start_paced(double speed) {
    VXK_ASSERT(!paced_ && speed > 0);
    impl_->speed = speed;
    impl_->wall_origin = std::chrono::steady_clock::now();
    impl_->virtual_origin = now_;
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
