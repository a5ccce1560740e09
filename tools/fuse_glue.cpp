#define FUSE_USE_VERSION 312
#include "tools/fuse_glue.h"

#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vxtool {
namespace {

// Worker threads: an attribute write may hold its thread for a whole LED blink or a
// firmware flashing run, and other files must stay usable meanwhile.
constexpr unsigned kMaxThreads = 16;
// What sysfs reports for an attribute file whose content did not change: always readable
// and writable; a change adds POLLERR and POLLPRI.
constexpr unsigned kIdlePollEvents = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
constexpr unsigned kChangedPollEvents = POLLERR | POLLPRI;

// One open() of a file.
struct OpenFile {
    std::string path;
    std::string cache; // the content read from offset 0, served to later offsets
    bool cached = false;
    uint64_t seen = 0; // the file's change events at that read; none before it
    fuse_pollhandle *poll_handle = nullptr;
};

class Glue {
  public:
    explicit Glue(SimTree &t) : tree(t), started(std::time(nullptr)) {}
    ~Glue() {
        for (OpenFile *f : files_)
            forget(f);
    }

    OpenFile *open(std::string path) {
        auto *f = new OpenFile;
        f->path = std::move(path);
        std::lock_guard lock(mutex);
        files_.insert(f);
        return f;
    }

    void release(OpenFile *f) {
        std::lock_guard lock(mutex);
        files_.erase(f);
        forget(f);
    }

    void store_poll_handle(OpenFile *f, fuse_pollhandle *handle) {
        std::lock_guard lock(mutex);
        if (f->poll_handle != nullptr)
            fuse_pollhandle_destroy(f->poll_handle);
        f->poll_handle = handle;
    }

    // Each stored handle is used once: the kernel asks again after the wake-up, and that
    // poll stores a fresh handle.
    void changed(const std::string &path) {
        std::lock_guard lock(mutex);
        for (OpenFile *f : files_) {
            if (f->path != path || f->poll_handle == nullptr)
                continue;
            fuse_notify_poll(f->poll_handle);
            fuse_pollhandle_destroy(f->poll_handle);
            f->poll_handle = nullptr;
        }
    }

    SimTree &tree;
    const time_t started;
    std::mutex mutex; // guards the open files and their fields

  private:
    static void forget(OpenFile *f) {
        if (f->poll_handle != nullptr)
            fuse_pollhandle_destroy(f->poll_handle);
        delete f;
    }

    std::set<OpenFile *> files_;
};

Glue &glue() {
    return *static_cast<Glue *>(fuse_get_context()->private_data);
}

std::string relative(const char *path) {
    while (*path == '/')
        ++path;
    return path;
}

OpenFile *open_file(const fuse_file_info *fi) {
    return reinterpret_cast<OpenFile *>(fi->fh);
}

void *op_init(fuse_conn_info *, fuse_config *cfg) {
    cfg->direct_io = 1;
    return fuse_get_context()->private_data;
}

int op_getattr(const char *path, struct stat *st, fuse_file_info *) {
    std::optional<TreeEntry> entry = glue().tree.stat(relative(path));
    if (!entry)
        return -ENOENT;
    std::memset(st, 0, sizeof *st);
    st->st_mode = static_cast<mode_t>((entry->directory ? S_IFDIR : S_IFREG) | entry->mode);
    st->st_nlink = entry->directory ? 2 : 1;
    st->st_size = entry->size;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_atime = st->st_mtime = st->st_ctime = glue().started;
    return 0;
}

int op_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
               fuse_readdir_flags) {
    std::string rel = relative(path);
    std::optional<std::vector<std::string>> names = glue().tree.list(rel);
    if (!names)
        return glue().tree.stat(rel) ? -ENOTDIR : -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const std::string &name : *names)
        fill(buf, name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

// As sysfs: the permission bits decide, for root as well, whether a file opens for reading
// or writing at all.
int check_access(const TreeEntry &entry, int flags) {
    int mode = flags & O_ACCMODE;
    bool reads = mode == O_RDONLY || mode == O_RDWR;
    bool writes = mode == O_WRONLY || mode == O_RDWR;
    if ((reads && (entry.mode & 0444) == 0) || (writes && (entry.mode & 0222) == 0))
        return -EACCES;
    return 0;
}

int op_open(const char *path, fuse_file_info *fi) {
    std::string rel = relative(path);
    std::optional<TreeEntry> entry = glue().tree.stat(rel);
    if (!entry)
        return -ENOENT;
    if (entry->directory)
        return -EISDIR;
    if (int rc = check_access(*entry, fi->flags); rc != 0)
        return rc;
    fi->direct_io = 1;
    fi->fh = reinterpret_cast<uint64_t>(glue().open(rel));
    return 0;
}

// A read from offset 0 runs the show again; later offsets continue that content.
int op_read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    Glue &g = glue();
    OpenFile *f = open_file(fi);
    bool cached = false;
    {
        std::lock_guard lock(g.mutex);
        cached = f->cached;
    }
    if (offset == 0 || !cached) {
        uint64_t events = g.tree.events(f->path); // before the show, as sysfs counts
        TreeRead r = g.tree.read(f->path);
        if (r.rc < 0)
            return static_cast<int>(r.rc);
        std::lock_guard lock(g.mutex);
        f->cache = std::move(r.data);
        f->cached = true;
        f->seen = events;
    }
    std::lock_guard lock(g.mutex);
    if (static_cast<size_t>(offset) >= f->cache.size())
        return 0;
    size_t n = std::min(size, f->cache.size() - static_cast<size_t>(offset));
    std::memcpy(buf, f->cache.data() + offset, n);
    return static_cast<int>(n);
}

int op_write(const char *, const char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    long rc = glue().tree.write(open_file(fi)->path, std::string_view(buf, size), offset);
    return static_cast<int>(rc);
}

// Shell redirections truncate; attribute files ignore it, as in sysfs.
int op_truncate(const char *path, off_t, fuse_file_info *) {
    std::optional<TreeEntry> entry = glue().tree.stat(relative(path));
    if (!entry)
        return -ENOENT;
    if (entry->directory)
        return -EISDIR;
    return (entry->mode & 0222) ? 0 : -EACCES;
}

// The handle is stored before the count is read: a change in between either shows in the
// count or wakes the stored handle.
int op_poll(const char *, fuse_file_info *fi, fuse_pollhandle *handle, unsigned *revents) {
    Glue &g = glue();
    OpenFile *f = open_file(fi);
    if (handle != nullptr)
        g.store_poll_handle(f, handle);
    uint64_t events = g.tree.events(f->path);
    std::lock_guard lock(g.mutex);
    *revents = kIdlePollEvents | (events != f->seen ? kChangedPollEvents : 0);
    return 0;
}

int op_release(const char *, fuse_file_info *fi) {
    glue().release(open_file(fi));
    return 0;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = op_init;
    ops.getattr = op_getattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.truncate = op_truncate;
    ops.poll = op_poll;
    ops.release = op_release;
    return ops;
}

bool stopped_by_signal(int loop_result) {
    return loop_result == SIGINT || loop_result == SIGTERM || loop_result == SIGHUP;
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, sig);
    return set;
}

} // namespace

// A stop signal that lands in a thread other than the loop's own sets the loop's exit flag
// but wakes nobody: the loop would only end at the next request.
void hold_stop_signals() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string fuse_unavailable_reason() {
    if (access("/dev/fuse", F_OK) != 0)
        return "/dev/fuse does not exist (load the fuse kernel module; in a container, pass "
               "the device /dev/fuse and the SYS_ADMIN capability)";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    return {};
}

int serve_tree(SimTree &tree, const std::string &dir, const std::function<void()> &on_ready) {
    Glue g(tree);
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    for (const char *arg : {"vornalux-sim", "-o", "fsname=vornalux-sim,subtype=vornalux-sim"})
        fuse_opt_add_arg(&args, arg);
    fuse_operations ops = operations();
    fuse *f = fuse_new(&args, &ops, sizeof ops, &g);
    fuse_opt_free_args(&args);
    if (f == nullptr) {
        std::fprintf(stderr, "vornalux-sim: FUSE could not be set up\n");
        return 1;
    }
    if (fuse_mount(f, dir.c_str()) != 0) {
        std::fprintf(stderr,
                     "vornalux-sim: cannot mount on %s (is it a directory that is not mounted "
                     "already? is fusermount3 installed?)\n",
                     dir.c_str());
        fuse_destroy(f);
        return 1;
    }
    fuse_session *session = fuse_get_session(f);
    fuse_set_signal_handlers(session);
    tree.set_change_listener([&g](const std::string &path) { g.changed(path); });
    on_ready();
    fuse_loop_config *config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, kMaxThreads);
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr); // the workers start from here
    int rc = fuse_loop_mt(f, config);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    fuse_loop_cfg_destroy(config);
    tree.set_change_listener(nullptr);
    fuse_remove_signal_handlers(session);
    fuse_unmount(f);
    fuse_destroy(f);
    return rc == 0 || stopped_by_signal(rc) ? 0 : 1;
}

} // namespace vxtool
