// A process context's own stack, entered and left by a switch within the thread that runs
// the scheduler: handing the baton to a process and back costs a context switch in user
// space, not a wake-up of another thread through the operating system's scheduler.
//
// The sanitizers are told of every switch (AddressSanitizer follows the stacks, and
// ThreadSanitizer treats each fiber as a thread that synchronises with the one it switches
// with), so the sanitizer builds check process contexts as they checked threads.
//
// With VXSIM_PROCESS_THREADS=1 in the environment, each fiber is a thread instead that runs
// only while it holds the baton: slower, but a call graph recorded by a tool that does not
// follow stack switches (callgrind) then shows each process's calls as they are.
#pragma once

#include <cstddef>
#include <memory>

namespace vxsim {

class Fiber {
  public:
    // entry(arg) runs on the fiber's stack at the first resume(); it must end with exit().
    Fiber(void (*entry)(void *), void *arg);
    ~Fiber();
    Fiber(const Fiber &) = delete;
    Fiber &operator=(const Fiber &) = delete;

    // From the scheduler's side: runs the fiber until it suspends or exits.
    void resume();
    // From inside the fiber: back to whoever resumed it; returns at the next resume().
    void suspend();
    // From inside the fiber, as its last act: back to the resumer for good.
    [[noreturn]] void exit();

  private:
    struct State;
    struct ThreadState;
    std::unique_ptr<State> state_;
    std::unique_ptr<ThreadState> thread_state_;
};

} // namespace vxsim
