// When a stop signal ends the FUSE loop. A write to an attribute file cannot be cut short:
// the driver sleeps through a blink train or a whole flashing run inside it, and unmounting
// under it would leave the writer with a lost write and the MCU half flashed. So a stop with
// no write running ends the loop at once; a stop during a write keeps the files served (an
// install's progress stays readable), refuses any write that comes after it, and ends the
// loop when the last running write has returned; the user is told at once what is waited
// for.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct fuse_session;

namespace vxtool {

class StopGate {
  public:
    // Called on a thread of the gate's own with the paths of the running writes, once for
    // every stop signal that finds writes running.
    using WaitNotice = std::function<void(const std::vector<std::string> &running)>;

    // Takes SIGINT, SIGTERM and SIGHUP in the threads that leave them unblocked, and ignores
    // SIGPIPE, until the gate goes. One gate at a time.
    StopGate(fuse_session *session, WaitNotice notice);
    ~StopGate();
    StopGate(const StopGate &) = delete;
    StopGate &operator=(const StopGate &) = delete;

    // Bracket one write() call that reached the daemon; the end comes after its reply. A
    // write is not admitted once a stop was asked for (false): its writer is told so.
    bool admit_write(const std::string &path);
    void write_ended(const std::string &path);

  private:
    void watch_for_notices();
    void count_end();

    WaitNotice notice_;
    std::mutex mutex_; // guards running_
    std::multiset<std::string> running_;
    int wake_[2] = {-1, -1}; // the signal handler's pipe to the notice thread
    std::thread notices_;
};

} // namespace vxtool
