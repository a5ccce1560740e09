/*
 * Turns the simulator's arguments into a filled SimOptions or one error text. parse_options()
 * looks each argument up in a static table, works out where its value comes from and hands it to
 * the entry's setter, which checks and stores it. The first error ends the parse, and the
 * half-filled options are dropped with it. Rules that span several options are checked after the
 * loop, so the order of the arguments does not matter to them. A new option needs a table entry
 * and, separately, a line in usage_text().
 */
#include "tools/sim_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "sim/board/mcu_identity.h"
#include "sim/board/mcu_settings.h"
#include "sim/board/sim_atecc.h"

namespace vxtool {
namespace {

// The fastest clock we accept: beyond it a debounce time is shorter than a FUSE round trip
// and the board's behaviour stops being observable from a shell.
constexpr double kMaxSpeed = 100000.0;

// The whole text must be one decimal int: "12" gives 12 and "-3" gives -3, while "12x", "+5", " 5"
// and a number too large for int give nullopt. Callers add their own lower bound.
std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports no error when it stops at a character it cannot use, so the end pointer
    // is what rejects "12x".
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Takes a std::string, not a view, since strtod needs the terminating NUL. Exponents work: "1e3"
// is 1000.
std::optional<double> parse_speed(const std::string &text) {
    char *end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // NaN compares false with both bounds, so isfinite is the test that keeps it out.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > kMaxSpeed)
        return std::nullopt;
    return value;
}

// Applies one option's value; returns an error text, empty when accepted.
using Setter = std::function<std::string(SimOptions &, const std::string &)>;

// One row of the table. takes_value decides how parse_options() reads the argument; a flag's
// setter is called with an empty value.
struct OptionSpec {
    std::string_view name;
    bool takes_value;
    Setter set;
};

// Builds the setter shared by the options that hold a model number. The setter keeps the pointer
// to the option's name, not a copy of its text, and lives as long as the table, so pass a string
// literal.
Setter model_number(std::optional<int> SimOptions::*field, const char *what) {
    return [field, what](SimOptions &o, const std::string &v) -> std::string {
        std::optional<int> n = parse_int(v);
        if (!n || *n < 1)
            return std::string(what) + " must be a model number of 1 or more, not '" + v + "'";
        o.*field = n;
        return {};
    };
}

// The setter ignores its value, as parse_options() has already refused one like --no-mcu=1. Giving
// the flag twice changes nothing.
Setter flag(bool SimOptions::*field) {
    return [field](SimOptions &o, const std::string &) {
        o.*field = true;
        return std::string();
    };
}

const std::vector<OptionSpec> &option_table() {
    // Built on first use and not changed afterwards, so the pointers find_option() returns stay
    // valid. An option given twice overwrites its earlier value, except --mcu-setting, which adds
    // to a list.
    static const std::vector<OptionSpec> table = {
        {"--model", true, model_number(&SimOptions::model, "--model")},
        {"--fallback", true, model_number(&SimOptions::fallback, "--fallback")},
        {"--board", true, model_number(&SimOptions::board, "--board")},
        {"--pi-model", true,
         [](SimOptions &o, const std::string &v) {
             // Any text is accepted, an empty one too.
             o.pi_model = v;
             return std::string();
         }},
        {"--mount", true,
         [](SimOptions &o, const std::string &v) {
             // The value is stored even when it is refused; parse_options() then returns no
             // options at all.
             o.mount = v;
             return v.empty() ? std::string("--mount needs a directory") : std::string();
         }},
        {"--speed", true,
         [](SimOptions &o, const std::string &v) -> std::string {
             std::optional<double> s = parse_speed(v);
             // The 100000 in this text repeats kMaxSpeed by hand; change both together.
             if (!s)
                 return "--speed must be a number above 0 and at most 100000, not '" + v + "'";
             o.speed = *s;
             return {};
         }},
        {"--no-mcu", false, flag(&SimOptions::no_mcu)},
        {"--mcu-fw", true,
         [](SimOptions &o, const std::string &v) -> std::string {
             // A throwaway McuIdentity judges the text, so the accepted form is the one the
             // simulated MCU takes.
             if (!vxsim::McuIdentity().set_version(v))
                 return "--mcu-fw must be MAJOR.MINOR (like 4.2), not '" + v + "'";
             o.mcu_fw = v;
             return {};
         }},
        {"--mcu-model", true,
         [](SimOptions &o, const std::string &v) -> std::string {
             // Zero and negative numbers pass here, unlike in model_number().
             o.mcu_model = parse_int(v);
             if (!o.mcu_model)
                 return "--mcu-model must be a number, not '" + v + "'";
             return {};
         }},
        {"--mcu-setting", true,
         [](SimOptions &o, const std::string &v) -> std::string {
             // Each setting is tried alone on fresh McuSettings that are then thrown away; the
             // accepted texts are kept in command-line order.
             if (!vxsim::McuSettings().set_from_text(v))
                 return "--mcu-setting must be CODE=VALUE with a known code and a value that "
                        "fits its field, not '" +
                        v + "'";
             o.mcu_settings.push_back(v);
             return {};
         }},
        {"--trace", true,
         [](SimOptions &o, const std::string &v) {
             o.trace = v;
             return v.empty() ? std::string("--trace needs a file name") : std::string();
         }},
        {"--no-atecc", false, flag(&SimOptions::no_atecc)},
        {"--atecc-serial", true,
         [](SimOptions &o, const std::string &v) -> std::string {
             o.atecc_serial = vxsim::parse_atecc_serial(v);
             if (!o.atecc_serial)
                 return "--atecc-serial must be 18 hexadecimal digits, not '" + v + "'";
             return {};
         }},
        {"--verbose", false, flag(&SimOptions::verbose)},
        {"--help", false, flag(&SimOptions::help)},
    };
    return table;
}

// Exact match only: an abbreviation such as --verb is an unknown option.
const OptionSpec *find_option(std::string_view name) {
    for (const OptionSpec &spec : option_table())
        if (spec.name == name)
            return &spec;
    return nullptr;
}

// Checks that need the whole command line.
std::string check_combination(const SimOptions &o) {
    // --help has to work without --mount. A bad option beside it still gives its own error, since
    // the loop has read the whole command line by now.
    if (o.help)
        return {};
    if (o.mount.empty())
        return "--mount DIR is required";
    // These tests ask whether a value was given, not what it is: --mcu-model 0 conflicts with
    // --no-mcu too.
    if (o.no_mcu && (o.mcu_fw || o.mcu_model || !o.mcu_settings.empty()))
        return "--mcu-fw, --mcu-model and --mcu-setting describe the MCU that --no-mcu removes";
    if (o.no_atecc && o.atecc_serial)
        return "--atecc-serial and --no-atecc exclude each other";
    return {};
}

} // namespace

ParseResult parse_options(const std::vector<std::string> &args) {
    SimOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // The first '=' splits name from value, so --mcu-setting=WH=30 gives the value WH=30.
        // Without one, find returns npos and substr takes the whole argument as the name.
        size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        const OptionSpec *spec = find_option(name);
        if (spec == nullptr)
            return {std::nullopt, "unknown option '" + arg + "'"};
        std::string value;
        if (spec->takes_value && eq != std::string::npos) {
            // --mount= gives an empty value here; the setter decides whether that is acceptable.
            value = arg.substr(eq + 1);
        } else if (spec->takes_value) {
            if (i + 1 >= args.size())
                return {std::nullopt, name + " needs a value"};
            // Consumes the next argument whatever it looks like: after --mount, --verbose would be
            // taken as the directory.
            value = args[++i];
        } else if (eq != std::string::npos) {
            return {std::nullopt, name + " takes no value"};
        }
        if (std::string error = spec->set(options, value); !error.empty())
            return {std::nullopt, error};
    }
    if (std::string error = check_combination(options); !error.empty())
        return {std::nullopt, error};
    return {options, {}};
}

// Written by hand, apart from the table: the options and the defaults quoted here (7, 4.2, 1) are
// plain text that nothing checks against the code.
std::string usage_text() {
    return "usage: vornalux-sim --mount DIR [options]\n"
           "Boots the vornalux driver on a simulated board and mounts its files on DIR:\n"
           "  DIR/class/vornalux/<device>/<file>       the driver's attribute files\n"
           "  DIR/module/vornalux/parameters/<name>    the module parameters\n"
           "  DIR/dmesg                                the kernel log\n"
           "  DIR/board/lines/<line>                   line levels; write 0 or 1 to an input\n"
           "  DIR/board/mcu/...                        the MCU's settings store and flash\n"
           "  DIR/board/clock                          virtual time in seconds\n"
           "\n"
           "options:\n"
           "  --mount DIR        where to mount (an existing directory)\n"
           "  --model N          load the driver with model_num=N (no detection)\n"
           "  --fallback N       load the driver with model_num_fallback=N\n"
           "  --board N          the simulated board's model (default: --model, else 7)\n"
           "  --pi-model TEXT    the Pi's /proc/device-tree/model text\n"
           "  --speed N          run the virtual clock N times faster than real time (1)\n"
           "  --no-mcu           a board without a microcontroller\n"
           "  --mcu-fw M.N       the firmware version the MCU reports (default 4.2)\n"
           "  --mcu-model N      the board model the MCU reports (default: --board)\n"
           "  --mcu-setting C=V  a setting stored in the MCU at start (repeatable), e.g. WH=30\n"
           "  --trace FILE       write every line's level history to FILE (VCD) at exit\n"
           "  --no-atecc         a board without a secure element\n"
           "  --atecc-serial HEX the secure element's serial number, 18 hex digits\n"
           "  --verbose          echo the kernel log to standard error as it is written\n"
           "  --help             this text\n"
           "Stop with Ctrl-C (or SIGTERM): the tree is unmounted and the driver unloaded.\n";
}

} // namespace vxtool
