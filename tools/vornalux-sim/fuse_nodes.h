// The inode numbers vornalux-sim gives its paths.
//
// The kernel holds a FUSE inode's lock for the whole of each write() to it, and an O_TRUNC
// open waits for that lock; sysfs holds no such lock. A second writer of mcu/fw_install
// would so wait for a whole flashing run instead of meeting the driver's busy lock. A path
// looked up while a write runs on its inode therefore gets a fresh inode: the kernel drops
// its cached entry, opens the new inode, and the running write keeps the old one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vxtool {

class FuseNodes {
  public:
    static constexpr uint64_t kRoot = 1; // the mount point, path ""

    FuseNodes();
    // The inode for path at a lookup by the kernel, which then holds one more reference.
    uint64_t lookup(const std::string &path);
    // The kernel dropped count references to ino.
    void forget(uint64_t ino, uint64_t count);
    std::optional<std::string> path(uint64_t ino) const;
    // Brackets one write() call that reached the daemon.
    void write_started(uint64_t ino);
    void write_ended(uint64_t ino);

  private:
    struct Node {
        std::string path;
        uint64_t lookups = 0;
        int writes = 0;
    };
    mutable std::mutex mutex_;
    std::map<uint64_t, Node> nodes_;
    std::map<std::string, uint64_t> current_; // the inode a lookup of the path gives now
    uint64_t next_ = kRoot + 1;
};

} // namespace vxtool
