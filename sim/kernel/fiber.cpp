#include "sim/kernel/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <semaphore>
#include <thread>

// GCC names the sanitizers with macros, clang (the fuzz build) with __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VXSIM_ASAN_FIBERS 1
#endif
#if __has_feature(thread_sanitizer)
#define VXSIM_TSAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VXSIM_ASAN_FIBERS 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VXSIM_TSAN_FIBERS 1
#endif
#ifdef VXSIM_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef VXSIM_TSAN_FIBERS
#include <sanitizer/tsan_interface.h>
#endif

namespace vxsim {

namespace {
// As much as a thread gets by default; only the pages a process touches are ever backed.
constexpr size_t kStackBytes = 8u << 20;

bool threads_wanted() {
    static const bool wanted = [] {
        const char *value = std::getenv("VXSIM_PROCESS_THREADS");
        return value != nullptr && value[0] == '1';
    }();
    return wanted;
}
} // namespace

// The thread form: the baton passes by one semaphore each way.
struct Fiber::ThreadState {
    std::thread thread;
    std::binary_semaphore go{0};   // the fiber may run
    std::binary_semaphore back{0}; // the resumer may run
    bool exited = false;
};

struct Fiber::State {
    ucontext_t context{};
    ucontext_t resumer{};
    void *stack = nullptr;
    void (*entry)(void *) = nullptr;
    void *arg = nullptr;
    // The resumer's stack, as AddressSanitizer reports it at each switch into the fiber.
    const void *resumer_stack = nullptr;
    size_t resumer_stack_bytes = 0;
    void *fake_stack = nullptr;         // the fiber's, kept while it is switched out
    void *resumer_fake_stack = nullptr; // the resumer's, kept while the fiber runs
    void *tsan_fiber = nullptr;
    void *tsan_resumer = nullptr;

    // Around every switch out of the resumer's context into the fiber's, and back.
    void entering() {
#ifdef VXSIM_ASAN_FIBERS
        __sanitizer_start_switch_fiber(&resumer_fake_stack, stack, kStackBytes);
#endif
#ifdef VXSIM_TSAN_FIBERS
        tsan_resumer = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(tsan_fiber, 0);
#endif
    }
    void entered() {
#ifdef VXSIM_ASAN_FIBERS
        __sanitizer_finish_switch_fiber(fake_stack, &resumer_stack, &resumer_stack_bytes);
#endif
    }
    void leaving(bool for_good) {
#ifdef VXSIM_ASAN_FIBERS
        __sanitizer_start_switch_fiber(for_good ? nullptr : &fake_stack, resumer_stack,
                                       resumer_stack_bytes);
#else
        (void)for_good;
#endif
#ifdef VXSIM_TSAN_FIBERS
        __tsan_switch_to_fiber(tsan_resumer, 0);
#endif
    }
    void left() {
#ifdef VXSIM_ASAN_FIBERS
        __sanitizer_finish_switch_fiber(resumer_fake_stack, nullptr, nullptr);
#endif
    }

    // makecontext passes int arguments only: the state's address comes in two halves.
    static void trampoline(unsigned int high, unsigned int low) {
        auto address = (static_cast<uintptr_t>(high) << 32) | static_cast<uintptr_t>(low);
        auto *self = reinterpret_cast<State *>(address);
        self->entered();
        self->entry(self->arg);
        std::abort(); // entry ends with exit()
    }
};

Fiber::Fiber(void (*entry)(void *), void *arg) {
    if (threads_wanted()) {
        thread_state_ = std::make_unique<ThreadState>();
        thread_state_->thread = std::thread([this, entry, arg] {
            thread_state_->go.acquire();
            entry(arg);
        });
        return;
    }
    state_ = std::make_unique<State>();
    State &s = *state_;
    s.entry = entry;
    s.arg = arg;
    s.stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (s.stack == MAP_FAILED || getcontext(&s.context) != 0)
        std::abort();
    s.context.uc_stack.ss_sp = s.stack;
    s.context.uc_stack.ss_size = kStackBytes;
    s.context.uc_link = nullptr;
    auto address = reinterpret_cast<uintptr_t>(&s);
    makecontext(&s.context, reinterpret_cast<void (*)()>(&State::trampoline), 2,
                static_cast<unsigned int>(address >> 32),
                static_cast<unsigned int>(address & 0xFFFFFFFFu));
#ifdef VXSIM_TSAN_FIBERS
    s.tsan_fiber = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
    if (thread_state_) { // a thread still blocked (a process never finished) is left to the OS
        if (thread_state_->exited)
            thread_state_->thread.join();
        else
            thread_state_->thread.detach();
        return;
    }
#ifdef VXSIM_TSAN_FIBERS
    __tsan_destroy_fiber(state_->tsan_fiber);
#endif
    munmap(state_->stack, kStackBytes);
}

void Fiber::resume() {
    if (thread_state_) {
        thread_state_->go.release();
        thread_state_->back.acquire();
        return;
    }
    State &s = *state_;
    s.entering();
    swapcontext(&s.resumer, &s.context);
    s.left();
}

void Fiber::suspend() {
    if (thread_state_) {
        thread_state_->back.release();
        thread_state_->go.acquire();
        return;
    }
    State &s = *state_;
    s.leaving(false);
    swapcontext(&s.context, &s.resumer);
    s.entered();
}

void Fiber::exit() {
    if (thread_state_) {
        thread_state_->exited = true;
        thread_state_->back.release();
        pthread_exit(nullptr);
    }
    State &s = *state_;
    s.leaving(true);
    setcontext(&s.resumer);
    std::abort();
}

} // namespace vxsim
