// Open board files as the library holds them: a descriptor closed when it goes, and the
// whole content of an attribute file read again from its start.
#pragma once

#include <string>

namespace vornalux {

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

// sysfs runs the file's show at every read from offset 0. error: a positive errno, or 0.
struct ReadResult {
    int error = 0;
    std::string text;
};
ReadResult reread(int fd);
// The value a file shows: its text without the line end(s).
std::string value_of(std::string text);

} // namespace vornalux
