#include "tools/vornaluxctl/command_table.h"

#include <vornalux/setting_rules.h>
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {

const std::vector<Command> &commands() {
    static const OptionDef json = {"--json", "", "print JSON instead of text"};
    static const std::vector<Command> table = {
        {"list",
         "",
         "[DEVICE...]",
         "the devices and files this board has, with their access",
         "Prints one line per attribute file, \"DEVICE/FILE ACCESS\", sorted, where ACCESS is "
         "r (read-only), w (write-only) or rw. With DEVICE names, only those devices. --json "
         "prints an array of {\"device\", \"file\", \"access\"} objects. --for VERB prints "
         "instead the operands VERB takes on this board, one a line: the files and devices "
         "of get, set, on, off, toggle and watch, the devices of blink and list (the shell's "
         "completion asks this).",
         {json, {"--for", "VERB", "the operands VERB takes on this board"}},
         run_list},
        {"get",
         "",
         "DEVICE[/FILE]...",
         "read values",
         "With one file, prints its value alone. With several, or a DEVICE alone (all of its "
         "readable files), prints DEVICE/FILE=VALUE lines, the value quoted for the shell where "
         "it needs it; a file that fails is reported on stderr and the others are still read. "
         "--json prints one object of \"DEVICE/FILE\": \"VALUE\" pairs.",
         {json},
         run_get},
        {"set",
         "",
         "DEVICE/FILE VALUE",
         "write a value",
         "Writes VALUE and a newline in one write, as `echo VALUE > FILE` does. Settings kept by "
         "the MCU are checked first against the values below (the driver itself takes any "
         "value that fits the MCU's field, and the MCU gives it its meaning). Line files take "
         "1/0, on/off, yes/no, enable/disable, or toggle.\nSettings kept by the MCU:",
         {},
         run_set,
         true,
         settings_help},
        {"on",
         "",
         "DEVICE[/FILE]",
         "switch an output on",
         "Without FILE: led, buzzer and relay switch status; expbus and watchdog switch "
         "enabled; usb1 and usb2 power the port (they write 0 to disabled). With FILE, writes "
         "1 to that file, which must be a line file (its value a line's level, 0 or 1): any "
         "other is refused before anything is written, naming the command that writes it.",
         {},
         run_on},
        {"off",
         "",
         "DEVICE[/FILE]",
         "switch an output off",
         "The same files as on; writes 0 (for usb1 and usb2 without FILE: 1 to disabled).",
         {},
         run_off},
        {"toggle",
         "",
         "DEVICE[/FILE]",
         "flip an output",
         "The same files as on; the driver flips the line in one write.",
         {},
         run_toggle},
        {"blink",
         "",
         "DEVICE",
         "pulse the LED or the buzzer",
         "Writes \"ON OFF COUNT\" to led/blink or buzzer/beep and returns when the last pulse "
         "has ended; the line is left off. The driver sleeps through the whole train and "
         "takes at most 5 minutes of it (COUNT x ON + (COUNT - 1) x OFF).",
         {{"--on", "MS", "pulse length, 1 to 60000 ms (default 200)"},
          {"--off", "MS", "pause between pulses, 0 to 60000 ms (default 200)"},
          {"-n,--count", "N", "number of pulses, 1 to 1000 (default 1)"}},
         run_blink},
        {"watch",
         "",
         "DEVICE/FILE...",
         "print changes of debounced inputs",
         "Waits for changes of button/status_deb, ups/battery or watchdog/expired and prints "
         "\"SECONDS DEVICE/FILE VALUE\" for each, until interrupted. The time is the board's: "
         "a simulated board's virtual clock, else the monotonic clock. --format fields: %t "
         "time, %f DEVICE/FILE, %d DEVICE, %v value, %e edge (rising or falling), %% a "
         "percent sign. --json prints one object per line: {\"time\", \"file\", \"value\", "
         "\"edge\"}.",
         {{"-n,--count", "N", "stop after N changes"},
          {"--initial", "", "first print the value each file has when the watch starts (whatever --edges keeps)"},
          {"--realtime", "", "time stamps from the wall clock"},
          {"--edges", "EDGES", "rising (0 to 1), falling (1 to 0) or both (default)"},
          {"--idle-timeout", "SECONDS", "stop when nothing changed for this long"},
          {"-F,--format", "FORMAT", "each change printed by this format"},
          json},
         run_watch},
        {"fw", "", "", "MCU firmware: install, check", "", {}, nullptr},
        {"install",
         "fw",
         "FILE",
         "install MCU firmware",
         "Checks FILE (Intel HEX syntax and checksums, records the driver takes, the model tag "
         "at image address 0x05BE against the board's model) and refuses it before writing "
         "anything when it does not fit. Then writes it to mcu/fw_install and shows "
         "mcu/fw_install_progress: on a terminal a line with the phase (writing, then "
         "checking), elapsed time and estimate, ending in a summary; otherwise one \"N%\" line "
         "per change. Ctrl-C before the flashing begins stops the install; once it runs the "
         "flashing cannot be stopped, and the tool says so and waits for its end. One install "
         "runs at a time on a board: a second vornaluxctl install is refused at once. FILE - "
         "reads standard input. Exit status: 0 installed, 1 the install failed, 3 the file was "
         "refused.",
         {{"--model", "N", "check against model N instead of the driver's model_num"}},
         run_fw_install},
        {"check",
         "fw",
         "FILE",
         "check a firmware file without installing it",
         "Runs the checks of fw install alone and prints what the file holds. The model tag is "
         "checked against --model N, else against the board's model where a board is found, "
         "else only shown. FILE - reads standard input. Exit status: 0 the file fits, 3 it "
         "was refused.",
         {{"--model", "N", "the model the file must be for"}},
         run_fw_check,
         false},
        {"info",
         "",
         "",
         "model, firmware version and serial number",
         "Prints model=N, fw_version=V and, where the board has a secure element, "
         "serial_num=S, each value quoted for the shell where it needs it, so that `eval "
         "\"$(vornaluxctl info)\"` sets them. --json prints one object.",
         {json},
         run_info},
        {"metrics",
         "",
         "",
         "the board's state for Prometheus",
         "Prints the board's state in the Prometheus text format: vornalux_info with the "
         "model, fw_version and serial_num labels, the UPS on battery, the watchdog enabled, "
         "expired and its timeout in seconds, the button held and its presses, and the level "
         "of every line file as vornalux_line{file=\"DEVICE/FILE\"}. A file that cannot be "
         "read is reported on stderr, left out and counted in vornalux_metrics_read_failures; "
         "the exit status is then 1. --output FILE writes the text into FILE through a "
         "temporary file renamed over it, as node_exporter's textfile collector needs.",
         {{"--output", "FILE", "write into FILE, replaced whole, instead of standard output"}},
         run_metrics},
    };
    return table;
}

std::vector<std::string> verb_names(std::string_view parent) {
    std::vector<std::string> names;
    for (const Command &command : commands())
        if (command.parent == parent)
            names.emplace_back(command.name);
    return names;
}

} // namespace vxctl
