#include "tools/libvornalux/error_meaning.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/libvornalux/lost_mount.h"

namespace vornalux {
namespace {

struct Named {
    int error;
    const char *name;
};

constexpr Named kNames[] = {
    {EPERM, "EPERM"},         {ENOENT, "ENOENT"},     {EIO, "EIO"},       {ENXIO, "ENXIO"},
    {EACCES, "EACCES"},       {EFAULT, "EFAULT"},     {EBUSY, "EBUSY"},   {ENODEV, "ENODEV"},
    {EISDIR, "EISDIR"},       {EINVAL, "EINVAL"},     {ENOSPC, "ENOSPC"}, {ERANGE, "ERANGE"},
    {ENOTDIR, "ENOTDIR"},     {ENOTCONN, "ENOTCONN"}, {EINTR, "EINTR"},   {ENOMEM, "ENOMEM"},
    {ESHUTDOWN, "ESHUTDOWN"},
};

} // namespace

std::string errno_name(int error) {
    for (const Named &n : kNames)
        if (n.error == error)
            return n.name;
    return "error " + std::to_string(error);
}

// The driver's files report with a handful of numbers whose meaning depends on the file
// family more than on the C library's generic text, so most are spelled out here.
std::string errno_meaning(int error, Access access) {
    bool writing = access == Access::write;
    switch (error) {
    case EBUSY:
        return "the MCU link is busy, for example with a firmware install; try again later";
    case EIO:
        return "the MCU did not answer as expected";
    case EINVAL:
        return writing ? "the value was refused" : "the driver refused the request";
    case EACCES:
        return writing ? "read-only file" : "write-only file";
    case EPERM:
        return writing ? "the line is not an output" : "the line is not available";
    case ENOENT:
        return "no such file on this board model";
    case ENODEV:
        return "no device answered (for sec_elem: no secure element found)";
    case EFAULT:
        return "the driver has no line behind this file";
    case ERANGE:
        return "the number is out of range";
    case ESHUTDOWN:
        return "the simulated board is stopping";
    default:
        return std::strerror(error);
    }
}

const char *access_verb(Access access) {
    return access == Access::read ? "read" : "write";
}

// The kernel says EACCES both for a file nobody may write (or read) and for a user outside
// the file's group; the file's mode tells which.
std::string access_denied_meaning(Access access, const std::string &path) {
    struct stat st {};
    const mode_t allowed = access == Access::write ? 0222 : 0444;
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & allowed) == 0)
        return errno_meaning(EACCES, access);
    const struct group *group = getgrgid(st.st_gid);
    const std::string name = group != nullptr ? group->gr_name : std::to_string(st.st_gid);
    return std::string("no permission to ") + access_verb(access) + " it: only root and the group " +
           name + " may (add the account to that group)";
}

std::string access_error(Access access, const std::string &path, int error) {
    std::string meaning = error == ENOTCONN  ? lost_mount_text(path)
                          : error == EACCES ? access_denied_meaning(access, path)
                                            : errno_meaning(error, access);
    return std::string(access_verb(access)) + " " + path + ": " + errno_name(error) + ": " + meaning;
}

} // namespace vornalux
