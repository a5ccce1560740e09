#include "tools/vornaluxctl/fw_progress.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <vornalux/fw_check.h>
#include <vornalux/fw_install.h>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/progress_display.h"

namespace vxctl {
namespace {

// SIGINT and SIGTERM blocked in every thread for as long as this lives and taken by a
// thread of their own, which asks the install to stop: the signals then reach no thread
// inside a write, and the install decides what a stop means at that point.
class SignalsToCancel {
  public:
    explicit SignalsToCancel(InstallControl &control) : control_(control) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        thread_ = std::thread([this] { run(); });
    }
    ~SignalsToCancel() {
        stop_ = true;
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalsToCancel(const SignalsToCancel &) = delete;
    SignalsToCancel &operator=(const SignalsToCancel &) = delete;

  private:
    void run() {
        while (!stop_) {
            timespec interval{0, 100'000'000};
            if (sigtimedwait(&set_, nullptr, &interval) > 0)
                control_.cancel();
        }
    }

    InstallControl &control_;
    sigset_t set_;
    sigset_t previous_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

void install_with_progress(const Board &board, const HexFile &file) {
    ProgressDisplay display(stdout, isatty(STDOUT_FILENO) == 1);
    InstallEvents events;
    events.progress = [&display](int percent) { display.show(percent); };
    events.note = [&display](const std::string &text) { display.note(text); };
    InstallControl control;
    try {
        SignalsToCancel signals(control);
        install_firmware(board, file, events, &control);
    } catch (const CtlError &) {
        display.finish(false, image_size(file));
        throw;
    }
    display.finish(true, image_size(file));
}

} // namespace vxctl
