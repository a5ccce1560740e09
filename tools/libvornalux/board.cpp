#include <vornalux/board.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <vornalux/suggest.h>
#include <vornalux/value_rules.h>

#include "tools/libvornalux/error_meaning.h"
#include "tools/libvornalux/fail.h"
#include "tools/libvornalux/lost_mount.h"

namespace vornalux {
namespace {

// Entries the kernel puts into every device directory; they are not the driver's.
const std::set<std::string> kKernelEntries = {"uevent", "dev"};

std::optional<struct stat> stat_of(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string expected_root() {
    return std::string("expected the driver's class directory ") + kDefaultRoot +
           " or a vornalux-sim mount point (give it with --root DIR or " + kRootVariable + ")";
}

std::vector<std::string> file_names(const Board &files, const std::string &device) {
    std::vector<std::string> names;
    for (const FileEntry &entry : files.files(device))
        names.push_back(entry.name);
    return names;
}

[[noreturn]] void missing(const Board &files, const FileName &name, Access access) {
    const BoardRoot &root = files.root();
    std::string what = std::string(access_verb(access)) + " " + root.path(name) + ": ";
    if (!stat_of(root.device_dir(name.device)))
        fail(what + "ENOENT: no device '" + name.device + "' on this board model" +
             did_you_mean(name.device, files.devices()));
    fail(access_error(access, root.path(name), ENOENT) +
         did_you_mean(name.file, file_names(files, name.device)));
}

} // namespace

std::string Board::write_error(const FileName &name, int error) const {
    std::string message = access_error(Access::write, root_.path(name), error);
    if (std::string accepted = accepted_values(name); error == EINVAL && !accepted.empty())
        message += ": " + accepted;
    return message;
}

std::string FileEntry::access() const {
    if (!readable && !writable)
        return "-";
    return std::string(readable ? "r" : "") + (writable ? "w" : "");
}

std::vector<std::string> Board::devices() const {
    std::vector<std::string> devices;
    for (std::string &name : entries(root_.dir())) {
        std::optional<struct stat> st = stat_of(root_.device_dir(name));
        if (st && S_ISDIR(st->st_mode))
            devices.push_back(std::move(name));
    }
    return devices;
}

std::vector<FileEntry> Board::files(const std::string &device) const {
    std::vector<FileEntry> files;
    std::string dir = root_.device_dir(device);
    for (std::string &name : entries(dir)) {
        std::optional<struct stat> st = stat_of(dir + "/" + name);
        if (!st || !S_ISREG(st->st_mode) || kKernelEntries.count(name))
            continue;
        files.push_back({std::move(name), (st->st_mode & 0444) != 0, (st->st_mode & 0222) != 0});
    }
    return files;
}

bool Board::exists(const FileName &name) const {
    std::optional<struct stat> st = stat_of(root_.path(name));
    return st && S_ISREG(st->st_mode);
}

void Board::require_board() const {
    std::optional<struct stat> st = stat_of(root_.dir());
    if (!st && errno == ENOTCONN)
        fail(root_.dir() + ": ENOTCONN: " + lost_mount_text(root_.dir()));
    if (!st)
        fail(root_.dir() + ": " + errno_name(errno) + ": no such directory; " + expected_root());
    if (!S_ISDIR(st->st_mode) || !root_.is_class_directory())
        fail(root_.dir() + " is not a vornalux board: " + expected_root());
    if (devices().empty())
        fail(root_.dir() + " holds no devices: the driver is loaded but bound to no board; see "
                           "the kernel log");
}

std::string Board::require_device(const std::string &device) const {
    std::optional<DeviceArg> arg = parse_device_arg(device);
    if (!arg || arg->file)
        usage_error("'" + device + "' is not a device name");
    std::optional<struct stat> st = stat_of(root_.device_dir(device));
    if (!st || !S_ISDIR(st->st_mode))
        fail(root_.device_dir(device) + ": ENOENT: no device '" + device + "' on this board model" +
             did_you_mean(device, devices()));
    return device;
}

std::string Board::read_model() const {
    std::string path = root_.model_parameter();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail("read " + path + ": " + errno_name(errno) +
             ": cannot read the driver's model_num parameter");
    ReadResult r = reread(fd.get());
    if (r.error != 0)
        fail(access_error(Access::read, path, r.error));
    return value_of(std::move(r.text));
}

void Board::check(const FileName &name, Access access) const {
    std::optional<struct stat> st = stat_of(root_.path(name));
    if (!st && errno != ENOENT && errno != ENOTDIR)
        fail(access_error(access, root_.path(name), errno));
    if (!st || !S_ISREG(st->st_mode))
        missing(*this, name, access);
    mode_t bits = access == Access::read ? 0444 : 0222;
    if ((st->st_mode & bits) == 0)
        fail(access_error(access, root_.path(name), EACCES));
}

UniqueFd Board::open(const FileName &name, Access access) const {
    check(name, access);
    int flags = access == Access::read ? O_RDONLY : (O_WRONLY | O_TRUNC);
    UniqueFd fd(::open(root_.path(name).c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0)
        fail(access_error(access, root_.path(name), errno));
    return fd;
}

UniqueFd Board::open_for_read(const FileName &name) const {
    return open(name, Access::read);
}

UniqueFd Board::open_for_write(const FileName &name) const {
    return open(name, Access::write);
}

std::string Board::read(const FileName &name) const {
    UniqueFd fd = open(name, Access::read);
    ReadResult r = reread(fd.get());
    if (r.error != 0)
        fail(access_error(Access::read, root_.path(name), r.error));
    return value_of(std::move(r.text));
}

// One write() call carries the whole text, as `echo VALUE > FILE` does: an attribute's store
// sees the value at once.
void Board::write(const FileName &name, std::string_view text) const {
    UniqueFd fd = open(name, Access::write);
    while (!text.empty()) {
        ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(write_error(name, errno));
        text.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace vornalux
