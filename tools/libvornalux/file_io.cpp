#include <vornalux/file_io.h>

#include <unistd.h>

#include <cerrno>

namespace vornalux {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        close(fd_);
}

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ReadResult reread(int fd) {
    if (lseek(fd, 0, SEEK_SET) < 0)
        return {errno, {}};
    ReadResult result;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {errno, {}};
        if (n == 0)
            return result;
        result.text.append(buffer, static_cast<size_t>(n));
    }
}

std::string value_of(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace vornalux
