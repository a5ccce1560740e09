// The file tree that vornalux-sim mounts, independent of FUSE: the driver's attribute files
// as sysfs serves them, the module parameters, the kernel log and the board's own files.
//
// Paths are relative to the mount point, without a leading slash ("" is the top). Every
// call may come from any thread while the kernel runs paced: kernel and board state are only
// touched on the scheduler's side, attribute handlers only in a process context.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kernel/sim_kernel.h"
#include "tools/vornalux-sim/board_controls.h"

namespace vxtool {

struct TreeEntry {
    bool directory = false;
    int mode = 0;     // permission bits
    int64_t size = 0; // for files
};

struct TreeRead {
    long rc = 0; // bytes, or a negative errno
    std::string data;
};

class SimTree {
  public:
    // The size stat reports for an attribute file, as sysfs does.
    static constexpr int64_t kAttributeSize = 4096;
    // The count sysfs starts a file's change events at: an open file that has not been read
    // yet has seen none, so a poll before the first read reports a change at once.
    static constexpr uint64_t kFirstEvent = 1;

    SimTree(vxsim::Kernel &kernel, std::vector<ControlFile> controls);
    ~SimTree();
    SimTree(const SimTree &) = delete;
    SimTree &operator=(const SimTree &) = delete;

    std::optional<TreeEntry> stat(const std::string &path);
    std::optional<std::vector<std::string>> list(const std::string &path);
    // The whole content of a file; an attribute file's show runs once per call.
    TreeRead read(const std::string &path);
    // One write() call. An attribute file takes at most one page per call, as sysfs.
    long write(const std::string &path, std::string_view data, int64_t offset);

    // Change events of a file: kFirstEvent, plus one per notification by the driver.
    uint64_t events(const std::string &path);
    // Called after each change event (on the scheduler's side); must not block on the kernel.
    // Once this returns, a listener it replaced is no longer running nor called again.
    void set_change_listener(std::function<void(const std::string &)> listener);

  private:
    void notified(const std::string &path);
    const ControlFile *control(const std::string &path) const;
    std::vector<std::string> control_children(const std::string &dir) const;
    std::optional<TreeEntry> stat_class(const std::vector<std::string> &parts);
    std::optional<TreeEntry> stat_framework_class(const std::vector<std::string> &parts);
    bool is_framework_class(const std::string &cls) const;
    std::optional<std::vector<std::string>> list_class(const std::vector<std::string> &parts);
    std::optional<TreeEntry> stat_module(const std::vector<std::string> &parts);
    std::optional<std::vector<std::string>> list_module(const std::vector<std::string> &parts);
    std::map<std::string, int> module_params();
    template <typename F> auto on_scheduler(F fn) -> decltype(fn());

    vxsim::Kernel &kernel_;
    std::vector<ControlFile> controls_;
    std::mutex mutex_; // guards events_
    std::map<std::string, uint64_t> events_;
    std::mutex listener_mutex_; // held while the listener runs
    std::function<void(const std::string &)> listener_;
};

} // namespace vxtool
