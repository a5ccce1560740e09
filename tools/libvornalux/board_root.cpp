#include <vornalux/board_root.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tools/libvornalux/fail.h"

namespace vornalux {
namespace {

bool plain_name(const std::string &name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

bool is_directory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Absolute, without "." and ".." steps or doubled and trailing slashes: the form every
// message shows.
std::string normalised(const std::string &dir) {
    std::error_code ignored;
    std::filesystem::path path = std::filesystem::absolute(dir, ignored).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::optional<DeviceArg> parse_device_arg(const std::string &text) {
    size_t slash = text.find('/');
    DeviceArg arg{text.substr(0, slash), std::nullopt};
    if (slash != std::string::npos)
        arg.file = text.substr(slash + 1);
    if (!plain_name(arg.device) || (arg.file && !plain_name(*arg.file)))
        return std::nullopt;
    return arg;
}

FileName parse_attr_name(const std::string &text) {
    std::optional<DeviceArg> arg = parse_device_arg(text);
    if (!arg || !arg->file)
        usage_error("'" + text + "' is not DEVICE/FILE (for example led/status)");
    return {arg->device, *arg->file};
}

BoardRoot BoardRoot::resolve(const std::optional<std::string> &option) {
    std::string dir = kDefaultRoot;
    if (option) {
        dir = *option;
    } else if (const char *env = std::getenv(kRootVariable); env != nullptr && *env != '\0') {
        dir = env;
    }
    if (dir.empty())
        usage_error("--root needs a directory");
    dir = normalised(dir);
    if (std::string mounted = dir + "/class/vornalux"; is_directory(mounted))
        dir = dir == "/" ? "/class/vornalux" : mounted;
    return BoardRoot(dir);
}

std::string BoardRoot::model_parameter() const {
    return normalised(dir_ + "/../../module/vornalux/parameters/model_num");
}

bool BoardRoot::is_class_directory() const {
    std::filesystem::path path(dir_);
    return path.filename() == "vornalux" && path.parent_path().filename() == "class";
}

std::string BoardRoot::board_clock() const {
    return normalised(dir_ + "/../../board/clock");
}

} // namespace vornalux
