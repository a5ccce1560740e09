// Reading, writing and listing the board's attribute files, with every failure turned into
// one line that names the file and says what its error number means there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/vornaluxctl/board_root.h"
#include "tools/vornaluxctl/error_meaning.h"

namespace vxctl {

// An open file descriptor, closed when it goes.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

struct FileEntry {
    std::string name;
    bool readable = false;
    bool writable = false;
    std::string access() const; // "r", "w", "rw" or "-"
};

// The message for a failed access: "write ROOT/led/status: EPERM: the line is not an output".
std::string access_error(Access access, const std::string &path, int error);

// The whole content of an open attribute file, read again from its start (sysfs runs the
// file's show at every read from offset 0). A negative errno on failure.
struct ReadResult {
    int error = 0;
    std::string text;
};
ReadResult reread(int fd);
// The value a file shows: its text without the line end(s).
std::string value_of(std::string text);

class AttrFiles {
  public:
    explicit AttrFiles(BoardRoot root) : root_(std::move(root)) {}
    const BoardRoot &root() const { return root_; }

    std::vector<std::string> devices() const; // sorted
    // The attribute files of a device, sorted; the kernel's own entries (uevent, power/,
    // subsystem ...) are left out.
    std::vector<FileEntry> files(const std::string &device) const;
    bool exists(const AttrName &name) const;
    // Fails, saying what was expected, when the root is not the driver's class directory
    // with at least one device in it.
    void require_board() const;
    // The device's name when the board has it; fails with the closest name otherwise.
    std::string require_device(const std::string &device) const;
    // The driver's model_num parameter, which holds the detected model as well.
    std::string read_model() const;

    std::string read(const AttrName &name) const; // the value
    void write(const AttrName &name, std::string_view text) const;
    // Opened for a watch or a progress poll, checked like a read.
    UniqueFd open_for_read(const AttrName &name) const;
    UniqueFd open_for_write(const AttrName &name) const;
    // The message for a failed write, with what the file takes when it refused the value.
    std::string write_error(const AttrName &name, int error) const;

  private:
    // Fails with ENOENT, or EACCES when the mode has no bit for the access (sysfs refuses
    // such opens even to root; a plain directory tree would not).
    void check(const AttrName &name, Access access) const;
    UniqueFd open(const AttrName &name, Access access) const;

    BoardRoot root_;
};

} // namespace vxctl
