// Runs programs for the vornaluxctl tests: its command line, its output and its exit status
// are all these tests look at.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

// Set by tests/CMakeLists.txt.
#ifndef VORNALUXCTL_PATH
#define VORNALUXCTL_PATH ""
#endif

namespace ctltest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Limits, never delays: a loaded two-core machine can be slow to start a process, and
// nothing here waits longer than it must.
constexpr milliseconds kRunLimit = 120s;

struct Outcome {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
    bool timed_out = false;
};

// The test's environment without VORNALUX_ROOT, with `extra` set on top.
inline std::vector<std::string> environment(const std::map<std::string, std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "VORNALUX_ROOT=", 14) != 0)
            env.emplace_back(*e);
    for (const auto &[name, value] : extra)
        env.push_back(name + "=" + value);
    return env;
}

inline std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> p;
    for (std::string &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// A program running with its standard output and error in pipes.
class Child {
  public:
    Child(const std::string &program, const std::vector<std::string> &args,
          const std::map<std::string, std::string> &env = {}) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            status_ = 127;
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envp = environment(env);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, pointers(argv).data(),
                        pointers(envp).data()) != 0) {
            pid_ = -1;
            status_ = 127; // as a shell reports a program it cannot start
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_fd_, err_fd_})
            if (fd >= 0)
                close(fd);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int sig) {
        if (pid_ > 0 && !status_)
            kill(pid_, sig);
    }
    bool running() {
        reap(false);
        return pid_ > 0 && !status_;
    }

    // The next line of standard output, without its newline; nullopt when the output ended
    // or the limit passed first.
    std::optional<std::string> next_line(milliseconds limit) {
        return next_line_of(out_, out_fd_, out_taken_, limit);
    }
    // The same for standard error.
    std::optional<std::string> next_error_line(milliseconds limit) {
        return next_line_of(err_, err_fd_, err_taken_, limit);
    }

    // Runs to the end; killed when it outlives the limit.
    Outcome wait(milliseconds limit = kRunLimit) {
        Clock::time_point deadline = Clock::now() + limit;
        while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < deadline)
            pump(deadline);
        while (!reap(false) && Clock::now() < deadline)
            poll(nullptr, 0, 10);
        Outcome outcome;
        if (!status_) {
            outcome.timed_out = true;
            kill(pid_, SIGKILL);
            reap(true);
        }
        while (out_fd_ >= 0 || err_fd_ >= 0)
            pump(Clock::now() + 1s);
        outcome.status = *status_;
        outcome.out = out_;
        outcome.err = err_;
        return outcome;
    }

  private:
    std::optional<std::string> next_line_of(const std::string &text, const int &fd, size_t &taken,
                                            milliseconds limit) {
        Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            size_t end = text.find('\n', taken);
            if (end != std::string::npos) {
                std::string line = text.substr(taken, end - taken);
                taken = end + 1;
                return line;
            }
            if (fd < 0 || Clock::now() >= deadline)
                return std::nullopt;
            pump(deadline);
        }
    }

    // Reads what is there, waiting for data at most until the deadline.
    void pump(Clock::time_point deadline) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (poll(fds, 2, static_cast<int>(std::max<long>(0, left.count()))) <= 0)
            return;
        drain(fds[0], out_fd_, out_);
        drain(fds[1], err_fd_, err_);
    }
    static void drain(const pollfd &p, int &fd, std::string &into) {
        if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
    bool reap(bool block) {
        if (status_ || pid_ <= 0)
            return status_.has_value() || pid_ <= 0;
        int raw = 0;
        if (waitpid(pid_, &raw, block ? 0 : WNOHANG) != pid_)
            return false;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    size_t out_taken_ = 0;
    size_t err_taken_ = 0;
    std::optional<int> status_;
};

inline Outcome run(const std::string &program, const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &env = {},
                   milliseconds limit = kRunLimit) {
    Child child(program, args, env);
    return child.wait(limit);
}

// A program found on PATH; empty when there is none.
inline std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

inline const std::string &ctl_program() {
    static const std::string path = VORNALUXCTL_PATH;
    return path;
}

// vornaluxctl with these arguments, to its end.
inline Outcome ctl(const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &env = {}) {
    if (ctl_program().empty())
        ADD_FAILURE() << "vornaluxctl was not built (tools/vornaluxctl is not in the build)";
    return run(ctl_program(), args, env);
}

inline int count_lines(const std::string &text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

} // namespace ctltest
