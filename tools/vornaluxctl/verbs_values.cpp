// list, get, set and info: the board's files as values.
#include <cstdio>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {
namespace {

void expect_operands(const ParsedArgs &args, size_t low, size_t high, const char *what) {
    size_t n = args.operands.size();
    if (n < low || n > high)
        usage_error(std::string("expected ") + what);
}

void print_line(const std::string &line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

// Reads one file for a multi-file listing: a failure goes to stderr, the listing goes on.
bool print_pair(const AttrFiles &files, const std::string &key, const AttrName &name) {
    try {
        print_line(key + "=" + files.read(name));
        return true;
    } catch (const CtlError &error) {
        std::fflush(stdout);
        std::fprintf(stderr, "vornaluxctl: %s\n", error.message.c_str());
        return false;
    }
}

} // namespace

int run_list(const ParsedArgs &args, const AttrFiles &files) {
    files.require_root();
    std::vector<std::string> devices = args.operands.empty() ? files.devices() : args.operands;
    for (const std::string &device : devices) {
        std::optional<DeviceArg> arg = parse_device_arg(device);
        if (!arg || arg->file)
            usage_error("'" + device + "' is not a device name");
        std::vector<FileEntry> entries = files.files(device);
        if (entries.empty())
            fail("list " + files.root().device_dir(device) + ": ENOENT: no device '" + device +
                 "' on this board model");
        for (const FileEntry &entry : entries)
            print_line(device + "/" + entry.name + " " + entry.access());
    }
    return kExitOk;
}

int run_get(const ParsedArgs &args, const AttrFiles &files) {
    expect_operands(args, 1, 1000, "one or more DEVICE/FILE names");
    std::vector<AttrName> names;
    for (const std::string &operand : args.operands)
        names.push_back(parse_attr_name(operand));
    if (names.size() == 1) {
        print_line(files.read(names[0]));
        return kExitOk;
    }
    bool all = true;
    for (const AttrName &name : names)
        all = print_pair(files, name.text(), name) && all;
    return all ? kExitOk : kExitFailed;
}

int run_set(const ParsedArgs &args, const AttrFiles &files) {
    expect_operands(args, 2, 2, "DEVICE/FILE VALUE");
    AttrName name = parse_attr_name(args.operands[0]);
    const std::string &value = args.operands[1];
    if (value.find('\n') != std::string::npos)
        usage_error("a value is one line");
    files.write(name, value + "\n");
    return kExitOk;
}

int run_info(const ParsedArgs &args, const AttrFiles &files) {
    expect_operands(args, 0, 0, "no operands");
    bool all = true;
    try {
        print_line("model=" + files.read_model());
    } catch (const CtlError &error) {
        std::fprintf(stderr, "vornaluxctl: %s\n", error.message.c_str());
        all = false;
    }
    all = print_pair(files, "fw_version", {"mcu", "fw_version"}) && all;
    if (AttrName serial{"sec_elem", "serial_num"}; files.exists(serial))
        all = print_pair(files, "serial_num", serial) && all;
    return all ? kExitOk : kExitFailed;
}

} // namespace vxctl
