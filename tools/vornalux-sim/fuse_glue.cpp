#define FUSE_USE_VERSION 312
#include "tools/vornalux-sim/fuse_glue.h"
#include "tools/vornalux-sim/fuse_nodes.h"
#include "tools/vornalux-sim/stop_gate.h"
#include "tools/vornalux-sim/stop_notice.h"

#include <fuse_lowlevel.h>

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

// How long the kernel may keep what a reply says. An attribute file's entry is not kept, so
// that every open asks again and can be given a fresh inode (tools/vornalux-sim/fuse_nodes.h).
constexpr double kAttrTimeoutS = 1.0;
constexpr double kDirectoryEntryTimeoutS = 1.0;
constexpr ino_t kUnknownIno = 0xffffffff;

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
            fuse_lowlevel_notify_poll(f->poll_handle);
            fuse_pollhandle_destroy(f->poll_handle);
            f->poll_handle = nullptr;
        }
    }

    SimTree &tree;
    FuseNodes nodes;
    StopGate *stop = nullptr; // set while the loop runs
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

Glue &glue(fuse_req_t req) {
    return *static_cast<Glue *>(fuse_req_userdata(req));
}

OpenFile *open_file(const fuse_file_info *fi) {
    return reinterpret_cast<OpenFile *>(fi->fh);
}

std::string child_path(const std::string &dir, const char *name) {
    return dir.empty() ? std::string(name) : dir + "/" + name;
}

struct stat attributes(const Glue &g, uint64_t ino, const TreeEntry &entry) {
    struct stat st {};
    st.st_ino = ino;
    st.st_mode = static_cast<mode_t>((entry.directory ? S_IFDIR : S_IFREG) | entry.mode);
    st.st_nlink = entry.directory ? 2 : 1;
    st.st_size = entry.size;
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_atime = st.st_mtime = st.st_ctime = g.started;
    return st;
}

// The node's path and what is there now; ENOENT when either is gone.
std::optional<std::pair<std::string, TreeEntry>> node_entry(Glue &g, fuse_ino_t ino) {
    std::optional<std::string> path = g.nodes.path(ino);
    if (!path)
        return std::nullopt;
    std::optional<TreeEntry> entry = g.tree.stat(*path);
    if (!entry)
        return std::nullopt;
    return std::make_pair(*path, *entry);
}

void op_init(void *, fuse_conn_info *) {}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    Glue &g = glue(req);
    std::optional<std::string> dir = g.nodes.path(parent);
    if (!dir)
        return static_cast<void>(fuse_reply_err(req, ENOENT));
    std::string path = child_path(*dir, name);
    std::optional<TreeEntry> entry = g.tree.stat(path);
    if (!entry)
        return static_cast<void>(fuse_reply_err(req, ENOENT));
    fuse_entry_param e{};
    e.ino = g.nodes.lookup(path);
    e.attr = attributes(g, e.ino, *entry);
    e.attr_timeout = kAttrTimeoutS;
    e.entry_timeout = entry->directory ? kDirectoryEntryTimeoutS : 0;
    if (fuse_reply_entry(req, &e) != 0)
        g.nodes.forget(e.ino, 1); // the kernel did not take the reference
}

void op_forget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
    glue(req).nodes.forget(ino, count);
    fuse_reply_none(req);
}

void op_forget_multi(fuse_req_t req, size_t count, fuse_forget_data *forgets) {
    for (size_t i = 0; i < count; ++i)
        glue(req).nodes.forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    Glue &g = glue(req);
    auto found = node_entry(g, ino);
    if (!found)
        return static_cast<void>(fuse_reply_err(req, ENOENT));
    struct stat st = attributes(g, ino, found->second);
    fuse_reply_attr(req, &st, kAttrTimeoutS);
}

// Shell redirections truncate; attribute files ignore it, as in sysfs. Nothing else of a
// file's attributes can be set.
void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *, int to_set, fuse_file_info *) {
    Glue &g = glue(req);
    auto found = node_entry(g, ino);
    if (!found)
        return static_cast<void>(fuse_reply_err(req, ENOENT));
    const TreeEntry &entry = found->second;
    if ((to_set & FUSE_SET_ATTR_SIZE) && entry.directory)
        return static_cast<void>(fuse_reply_err(req, EISDIR));
    if ((to_set & FUSE_SET_ATTR_SIZE) && (entry.mode & 0222) == 0)
        return static_cast<void>(fuse_reply_err(req, EACCES));
    struct stat st = attributes(g, ino, entry);
    fuse_reply_attr(req, &st, kAttrTimeoutS);
}

// The whole listing is made at each call and the slice from offset sent; an entry's offset
// is its index + 1.
void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
    Glue &g = glue(req);
    std::optional<std::string> path = g.nodes.path(ino);
    std::optional<std::vector<std::string>> names;
    if (path)
        names = g.tree.list(*path);
    if (!names)
        return static_cast<void>(
            fuse_reply_err(req, path && g.tree.stat(*path) ? ENOTDIR : ENOENT));
    names->insert(names->begin(), {".", ".."});
    std::string buf(size, '\0');
    size_t used = 0;
    for (size_t i = static_cast<size_t>(offset); i < names->size(); ++i) {
        // Type and inode unknown (the kernel looks the name up); a zero inode would hide
        // the entry from readdir(), so it is the number libfuse itself uses for unknown.
        struct stat st {};
        st.st_ino = kUnknownIno;
        size_t n = fuse_add_direntry(req, buf.data() + used, size - used, (*names)[i].c_str(), &st,
                                     static_cast<off_t>(i + 1));
        if (n > size - used)
            break;
        used += n;
    }
    fuse_reply_buf(req, buf.data(), used);
}

// As sysfs: the permission bits decide, for root as well, whether a file opens for reading
// or writing at all.
int check_access(const TreeEntry &entry, int flags) {
    int mode = flags & O_ACCMODE;
    bool reads = mode == O_RDONLY || mode == O_RDWR;
    bool writes = mode == O_WRONLY || mode == O_RDWR;
    if ((reads && (entry.mode & 0444) == 0) || (writes && (entry.mode & 0222) == 0))
        return EACCES;
    return 0;
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    Glue &g = glue(req);
    auto found = node_entry(g, ino);
    if (!found)
        return static_cast<void>(fuse_reply_err(req, ENOENT));
    if (found->second.directory)
        return static_cast<void>(fuse_reply_err(req, EISDIR));
    if (int error = check_access(found->second, fi->flags); error != 0)
        return static_cast<void>(fuse_reply_err(req, error));
    fi->direct_io = 1;
    OpenFile *f = g.open(found->first);
    fi->fh = reinterpret_cast<uint64_t>(f);
    if (fuse_reply_open(req, fi) != 0)
        g.release(f); // the open was interrupted
}

// A read from offset 0 runs the show again; later offsets continue that content.
void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi) {
    Glue &g = glue(req);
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
            return static_cast<void>(fuse_reply_err(req, static_cast<int>(-r.rc)));
        std::lock_guard lock(g.mutex);
        f->cache = std::move(r.data);
        f->cached = true;
        f->seen = events;
    }
    std::string part;
    {
        std::lock_guard lock(g.mutex);
        if (static_cast<size_t>(offset) < f->cache.size())
            part = f->cache.substr(static_cast<size_t>(offset), size);
    }
    fuse_reply_buf(req, part.data(), part.size());
}

void op_write(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t offset,
              fuse_file_info *fi) {
    Glue &g = glue(req);
    // A copy: once the reply is out, the writer may close and the file's record go.
    const std::string path = open_file(fi)->path;
    if (!g.stop->admit_write(path))
        return static_cast<void>(fuse_reply_err(req, ESHUTDOWN)); // the board is stopping
    g.nodes.write_started(ino);
    long rc = g.tree.write(path, std::string_view(buf, size), offset);
    g.nodes.write_ended(ino);
    if (rc < 0)
        fuse_reply_err(req, static_cast<int>(-rc));
    else
        fuse_reply_write(req, static_cast<size_t>(rc));
    g.stop->write_ended(path); // after the reply: a stop waiting for it may end the loop now
}

// The handle is stored before the count is read: a change in between either shows in the
// count or wakes the stored handle.
void op_poll(fuse_req_t req, fuse_ino_t, fuse_file_info *fi, fuse_pollhandle *handle) {
    Glue &g = glue(req);
    OpenFile *f = open_file(fi);
    if (handle != nullptr)
        g.store_poll_handle(f, handle);
    uint64_t events = g.tree.events(f->path);
    unsigned revents = 0;
    {
        std::lock_guard lock(g.mutex);
        revents = kIdlePollEvents | (events != f->seen ? kChangedPollEvents : 0);
    }
    fuse_reply_poll(req, revents);
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    glue(req).release(open_file(fi));
    fuse_reply_err(req, 0);
}

fuse_lowlevel_ops operations() {
    fuse_lowlevel_ops ops{};
    ops.init = op_init;
    ops.lookup = op_lookup;
    ops.forget = op_forget;
    ops.forget_multi = op_forget_multi;
    ops.getattr = op_getattr;
    ops.setattr = op_setattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.poll = op_poll;
    ops.release = op_release;
    return ops;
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
    fuse_lowlevel_ops ops = operations();
    fuse_session *session = fuse_session_new(&args, &ops, sizeof ops, &g);
    fuse_opt_free_args(&args);
    if (session == nullptr) {
        std::fprintf(stderr, "vornalux-sim: FUSE could not be set up\n");
        return 1;
    }
    if (fuse_session_mount(session, dir.c_str()) != 0) {
        std::fprintf(stderr,
                     "vornalux-sim: cannot mount on %s (is it a directory that is not mounted "
                     "already? is fusermount3 installed?)\n",
                     dir.c_str());
        fuse_session_destroy(session);
        return 1;
    }
    int rc = 0;
    {
        StopGate stop(session, [&](const std::vector<std::string> &running) {
            std::printf("%s\n", stop_wait_notice(tree, dir, running).c_str());
            std::fflush(stdout);
        });
        g.stop = &stop;
        tree.set_change_listener([&g](const std::string &path) { g.changed(path); });
        on_ready();
        fuse_loop_config *config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(config, kMaxThreads);
        // Only this thread takes the signals: libfuse starts its workers with them blocked.
        sigset_t signals = stop_signals();
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        rc = fuse_session_loop_mt(session, config);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        fuse_loop_cfg_destroy(config);
        tree.set_change_listener(nullptr);
    }
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    return rc == 0 ? 0 : 1;
}

} // namespace vxtool
