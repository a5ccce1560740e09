// list, get, set and info: the board's files as values.
#include <cstdio>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/output_format.h"
#include "tools/vornaluxctl/verb_operands.h"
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

void report(const CtlError &error) {
    std::fflush(stdout);
    std::fprintf(stderr, "vornaluxctl: %s\n", error.what());
}

// Values read for a listing: a file that fails is reported on stderr and left out.
struct Pairs {
    std::vector<std::pair<std::string, std::string>> values;
    bool all = true;

    void read(const Board &files, const std::string &key, const FileName &name) {
        try {
            values.emplace_back(key, files.read(name));
        } catch (const CtlError &error) {
            report(error);
            all = false;
        }
    }
    void print(bool json) const {
        if (!json) {
            for (const auto &[key, value] : values)
                print_line(key_value(key, value));
            return;
        }
        std::string object = "{";
        for (const auto &[key, value] : values)
            object +=
                (object.size() > 1 ? ", " : "") + json_string(key) + ": " + json_string(value);
        print_line(object + "}");
    }
    int status() const { return all ? kExitOk : kExitFailed; }
};

// DEVICE/FILE names one file; DEVICE alone every readable file of the device.
std::vector<FileName> names_of(const Board &files, const std::string &operand) {
    std::optional<DeviceArg> arg = parse_device_arg(operand);
    if (!arg)
        usage_error("'" + operand + "' is not DEVICE or DEVICE/FILE (for example led/status)");
    if (arg->file)
        return {{arg->device, *arg->file}};
    std::vector<FileName> names;
    for (const FileEntry &entry : files.files(files.require_device(arg->device)))
        if (entry.readable)
            names.push_back({arg->device, entry.name});
    return names;
}

// list --for VERB: one operand a line, or a JSON array of them.
int list_operands(const std::string &verb, bool json, const Board &files) {
    std::vector<std::string> names = operands_for(verb, files);
    if (!json) {
        for (const std::string &name : names)
            print_line(name);
        return kExitOk;
    }
    std::string array = "[";
    for (const std::string &name : names)
        array += (array.size() > 1 ? ", " : "") + json_string(name);
    print_line(array + "]");
    return kExitOk;
}

} // namespace

int run_list(const ParsedArgs &args, const Board &files) {
    if (std::optional<std::string> verb = args.value("--for")) {
        if (!args.operands.empty())
            usage_error("--for lists the whole board: no DEVICE with it");
        return list_operands(*verb, args.has("--json"), files);
    }
    std::vector<std::string> devices = args.operands.empty() ? files.devices() : args.operands;
    std::vector<std::string> lines;
    for (const std::string &device : devices) {
        for (const FileEntry &entry : files.files(files.require_device(device))) {
            if (args.has("--json"))
                lines.push_back("{\"device\": " + json_string(device) +
                                ", \"file\": " + json_string(entry.name) +
                                ", \"access\": " + json_string(entry.access()) + "}");
            else
                lines.push_back(device + "/" + entry.name + " " + entry.access());
        }
    }
    if (!args.has("--json")) {
        for (const std::string &line : lines)
            print_line(line);
        return kExitOk;
    }
    std::string array = "[";
    for (const std::string &line : lines)
        array += (array.size() > 1 ? ",\n " : "") + line;
    print_line(array + "]");
    return kExitOk;
}

int run_get(const ParsedArgs &args, const Board &files) {
    expect_operands(args, 1, 1000, "one or more DEVICE/FILE or DEVICE names");
    std::vector<FileName> names;
    for (const std::string &operand : args.operands)
        for (FileName &name : names_of(files, operand))
            names.push_back(std::move(name));
    bool single = args.operands.size() == 1 && names.size() == 1 &&
                  args.operands[0].find('/') != std::string::npos;
    if (single && !args.has("--json")) {
        print_line(files.read(names[0]));
        return kExitOk;
    }
    Pairs pairs;
    for (const FileName &name : names)
        pairs.read(files, name.text(), name);
    pairs.print(args.has("--json"));
    return pairs.status();
}

int run_set(const ParsedArgs &args, const Board &board) {
    expect_operands(args, 2, 2, "DEVICE/FILE VALUE");
    board.set(args.operands[0], args.operands[1]);
    return kExitOk;
}

int run_info(const ParsedArgs &args, const Board &files) {
    expect_operands(args, 0, 0, "no operands");
    Pairs pairs;
    try {
        pairs.values.emplace_back("model", files.read_model());
    } catch (const CtlError &error) {
        report(error);
        pairs.all = false;
    }
    pairs.read(files, "fw_version", {"mcu", "fw_version"});
    if (FileName serial{"sec_elem", "serial_num"}; files.exists(serial))
        pairs.read(files, "serial_num", serial);
    pairs.print(args.has("--json"));
    return pairs.status();
}

} // namespace vxctl
