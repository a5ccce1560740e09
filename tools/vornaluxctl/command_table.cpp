#include "tools/vornaluxctl/command_table.h"

#include <cctype>

#include "tools/vornaluxctl/board_root.h"
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {

const std::vector<Command> &commands() {
    static const std::vector<Command> table = {
        {"list",
         "list [DEVICE...]",
         "the devices and files this board has, with their access",
         "Prints one line per attribute file, \"DEVICE/FILE ACCESS\", sorted, where ACCESS is\n"
         "r (read-only), w (write-only) or rw. With DEVICE names, only those devices.\n",
         {},
         run_list},
        {"get",
         "get DEVICE/FILE...",
         "read values",
         "With one file, prints its value alone. With several, prints \"DEVICE/FILE=VALUE\"\n"
         "lines in the order given; a file that fails is reported on stderr and the others\n"
         "are still read.\n",
         {},
         run_get},
        {"set",
         "set DEVICE/FILE VALUE",
         "write a value",
         "Writes VALUE and a newline in one write, as `echo VALUE > FILE` does.\n",
         {},
         run_set},
        {"on",
         "on DEVICE[/FILE]",
         "switch an output on",
         "Without FILE: led, buzzer and relay switch status; expbus and watchdog switch\n"
         "enabled; usb1 and usb2 power the port (they write 0 to disabled). With FILE, writes\n"
         "1 to that file.\n",
         {},
         run_on},
        {"off",
         "off DEVICE[/FILE]",
         "switch an output off",
         "The same files as on; writes 0 (for usb1 and usb2 without FILE: 1 to disabled).\n",
         {},
         run_off},
        {"toggle",
         "toggle DEVICE[/FILE]",
         "flip an output",
         "The same files as on; the driver flips the line in one write.\n",
         {},
         run_toggle},
        {"blink",
         "blink DEVICE [--on MS] [--off MS] [--count N]",
         "pulse the LED or the buzzer",
         "Writes \"ON OFF COUNT\" to led/blink or buzzer/beep and returns when the last pulse\n"
         "has ended. The line is left off.\n"
         "  --on MS      pulse length, 1 to 60000 ms (default 200)\n"
         "  --off MS     pause between pulses, 0 to 60000 ms (default 200)\n"
         "  --count N    number of pulses, 1 to 1000 (default 1)\n",
         {{"--on", true}, {"--off", true}, {"--count", true}},
         run_blink},
        {"watch",
         "watch [--count N] [--initial] [--realtime] DEVICE/FILE...",
         "print changes of debounced inputs",
         "Waits for changes of button/status_deb, ups/battery or watchdog/expired and prints\n"
         "\"SECONDS.MICROSECONDS DEVICE/FILE VALUE\" for each, until interrupted.\n"
         "  --count N    stop after N changes\n"
         "  --initial    first print the value each file has when the watch starts\n"
         "  --realtime   time stamps from the wall clock (default: the monotonic clock)\n",
         {{"--count", true}, {"--initial", false}, {"--realtime", false}},
         run_watch},
        {"fw",
         "fw install [--model N] FILE.hex",
         "install MCU firmware",
         "Checks FILE.hex (Intel HEX syntax and checksums, records the driver takes, the\n"
         "model tag at image address 1470 against the board's model) and refuses it before\n"
         "writing anything when it does not fit. Then writes it to mcu/fw_install and shows\n"
         "mcu/fw_install_progress: a bar on a terminal, otherwise one \"N%\" line per change.\n"
         "Exit status: 0 installed, 1 the install failed, 3 the file was refused.\n"
         "  --model N    check against model N instead of the driver's model_num\n",
         {{"--model", true}},
         run_fw},
        {"info",
         "info",
         "model, firmware version and serial number",
         "Prints \"model=N\", \"fw_version=V\" and, where the board has a secure element,\n"
         "\"serial_num=S\".\n",
         {},
         run_info},
    };
    return table;
}

const Command *find_command(std::string_view name) {
    for (const Command &command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

std::string overview_text() {
    std::string text = "usage: vornaluxctl [--root DIR] VERB [ARGS...]\n"
                       "Reads and drives the vornalux board through its files.\n\nverbs:\n";
    for (const Command &command : commands()) {
        std::string name(command.name);
        text += "  " + name + std::string(name.size() < 8 ? 8 - name.size() : 1, ' ') +
                std::string(command.summary) + "\n";
    }
    text += "\n  --root DIR   the board's files: default " + std::string(kDefaultRoot) + ", or $" +
            kRootVariable +
            ";\n               a simulator's mount point works too\n"
            "Run 'vornaluxctl VERB --help' for a verb's options.\n"
            "Exit status: 0 success, 1 failure, 2 wrong command line, 3 file refused.\n";
    return text;
}

std::string help_text(const Command &command) {
    std::string summary(command.summary);
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    return "usage: vornaluxctl " + std::string(command.synopsis) + "\n" + summary + ".\n\n" +
           std::string(command.details) +
           "  --root DIR   the board's files (see vornaluxctl --help)\n";
}

} // namespace vxctl
