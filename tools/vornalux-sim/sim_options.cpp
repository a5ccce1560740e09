#include "tools/vornalux-sim/sim_options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "sim/board/mcu_identity.h"
#include "sim/board/mcu_settings.h"
#include "sim/board/sim_atecc.h"

#ifndef VORNALUX_VERSION
#define VORNALUX_VERSION "unknown"
#endif

namespace vxtool {
namespace {

// The fastest clock we accept: beyond it a debounce time is shorter than a FUSE round trip
// and the board's behaviour stops being observable from a shell.
constexpr double kMaxSpeed = 100000.0;

std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<double> parse_speed(const std::string &text) {
    char *end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > kMaxSpeed)
        return std::nullopt;
    return value;
}

// Applies one option's value; returns an error text, empty when accepted.
using Setter = std::function<std::string(SimOptions &, const std::string &)>;

struct OptionSpec {
    std::string_view name;
    std::string_view value; // "N"; empty for a flag
    std::string_view help;
    Setter set;
};

Setter model_number(std::optional<int> SimOptions::*field, const char *what) {
    return [field, what](SimOptions &o, const std::string &v) -> std::string {
        std::optional<int> n = parse_int(v);
        if (!n || *n < 1)
            return std::string(what) + " must be a model number of 1 or more, not '" + v + "'";
        o.*field = n;
        return {};
    };
}

std::string known_codes() {
    std::string codes;
    for (const vxsim::McuSettingLayout &layout : vxsim::McuSettings::layouts())
        codes += (codes.empty() ? "" : " ") + std::string(layout.code);
    return codes;
}

Setter flag(bool SimOptions::*field) {
    return [field](SimOptions &o, const std::string &) {
        o.*field = true;
        return std::string();
    };
}

const std::vector<OptionSpec> &option_table() {
    static const std::vector<OptionSpec> table = {
        {"--model", "N", "load the driver with model_num=N (no detection)",
         model_number(&SimOptions::model, "--model")},
        {"--fallback", "N", "load the driver with model_num_fallback=N",
         model_number(&SimOptions::fallback, "--fallback")},
        {"--board", "N", "the simulated board's model (default: --model, else 7)",
         model_number(&SimOptions::board, "--board")},
        {"--pi-model", "TEXT", "the Pi's /proc/device-tree/model text",
         [](SimOptions &o, const std::string &v) {
             o.pi_model = v;
             return std::string();
         }},
        {"--mount", "DIR", "where to mount (an existing directory that is not a mount point)",
         [](SimOptions &o, const std::string &v) {
             o.mount = v;
             return v.empty() ? std::string("--mount needs a directory") : std::string();
         }},
        {"--speed", "N", "run the virtual clock N times faster than real time (1)",
         [](SimOptions &o, const std::string &v) -> std::string {
             std::optional<double> s = parse_speed(v);
             if (!s)
                 return "--speed must be a number above 0 and at most 100000, not '" + v + "'";
             o.speed = *s;
             return {};
         }},
        {"--no-mcu", "", "a board without a microcontroller", flag(&SimOptions::no_mcu)},
        {"--mcu-fw", "M.N", "the firmware version the MCU reports (default 4.2)",
         [](SimOptions &o, const std::string &v) -> std::string {
             if (!vxsim::McuIdentity().set_version(v))
                 return "--mcu-fw must be MAJOR.MINOR (like 4.2), not '" + v + "'";
             o.mcu_fw = v;
             return {};
         }},
        {"--mcu-model", "N", "the board model the MCU reports (default: --board)",
         [](SimOptions &o, const std::string &v) -> std::string {
             o.mcu_model = parse_int(v);
             if (!o.mcu_model)
                 return "--mcu-model must be a number, not '" + v + "'";
             return {};
         }},
        {"--mcu-setting", "CODE=VALUE",
         "a setting stored in the MCU at start (repeatable), e.g. WH=30",
         [](SimOptions &o, const std::string &v) -> std::string {
             if (!vxsim::McuSettings().set_from_text(v))
                 return "--mcu-setting must be CODE=VALUE with a known code (" + known_codes() +
                        ") and a value that fits its field, not '" + v + "'";
             o.mcu_settings.push_back(v);
             return {};
         }},
        {"--trace", "FILE",
         "write every line's level history to FILE (VCD, 1 us steps), opened at start and written "
         "at exit",
         [](SimOptions &o, const std::string &v) {
             o.trace = v;
             return v.empty() ? std::string("--trace needs a file name") : std::string();
         }},
        {"--no-atecc", "", "a board without a secure element", flag(&SimOptions::no_atecc)},
        {"--atecc-serial", "HEX", "the secure element's serial number, 18 hex digits",
         [](SimOptions &o, const std::string &v) -> std::string {
             o.atecc_serial = vxsim::parse_atecc_serial(v);
             if (!o.atecc_serial)
                 return "--atecc-serial must be 18 hexadecimal digits, not '" + v + "'";
             return {};
         }},
        {"--verbose", "", "echo the kernel log to standard error as it is written",
         flag(&SimOptions::verbose)},
    };
    return table;
}

// Checks that need the whole command line.
std::string check_combination(const SimOptions &o) {
    if (o.help || o.version)
        return {};
    if (o.mount.empty())
        return "--mount DIR is required";
    if (o.no_mcu && (o.mcu_fw || o.mcu_model || !o.mcu_settings.empty()))
        return "--mcu-fw, --mcu-model and --mcu-setting describe the MCU that --no-mcu removes";
    if (o.no_atecc && o.atecc_serial)
        return "--atecc-serial and --no-atecc exclude each other";
    return {};
}

const char *const kDescription =
    "Boots the vornalux driver on a simulated board and mounts its files on DIR:\n"
    "  DIR/class/vornalux/<device>/<file>     the driver's attribute files\n"
    "  DIR/module/vornalux/parameters/<name>  the module parameters\n"
    "  DIR/dmesg                              the kernel log\n"
    "  DIR/board/lines/<line>                 line levels by wiring (vornalux_gpNN) and\n"
    "                                         by function (button, led ...); write 0 or 1\n"
    "                                         to an input, or \"LEVEL BOUNCES MS\"\n"
    "  DIR/board/mcu/...                      the MCU's settings store and flash\n"
    "  DIR/board/clock                        virtual time in seconds";

const char *const kFooter =
    "Stop with Ctrl-C (or SIGTERM): the tree is unmounted and the driver unloaded.\n"
    "A write that runs then (a firmware install) is waited for, and said so at once.";

// CLI11's messages in this tool's words.
std::string usage_message(const CLI::ParseError &error, const std::vector<std::string> &args) {
    std::string what = error.what();
    for (const char *prefix : {"The following argument was not expected: ",
                               "The following arguments were not expected: "}) {
        std::string p(prefix);
        if (what.rfind(p, 0) == 0)
            return "unknown option '" + what.substr(p.size(), what.find(' ', p.size()) - p.size()) +
                   "'";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr) {
        for (const OptionSpec &spec : option_table())
            for (const std::string &arg : args)
                if (spec.value.empty() && arg.rfind(std::string(spec.name) + "=", 0) == 0)
                    return std::string(spec.name) + " takes no value";
        return what.substr(0, what.find(':')) + " needs a value";
    }
    if (dynamic_cast<const CLI::ValidationError *>(&error) != nullptr)
        return what.substr(what.find(": ") == std::string::npos ? 0 : what.find(": ") + 2);
    return what;
}

void add_options(CLI::App &app, SimOptions &options) {
    for (const OptionSpec &spec : option_table()) {
        Setter set = spec.set;
        auto apply = [&options, set](const std::string &value) {
            if (std::string error = set(options, value); !error.empty())
                throw CLI::ValidationError(error);
        };
        CLI::Option *option = spec.value.empty() ? app.add_flag(std::string(spec.name))
                                                 : app.add_option(std::string(spec.name));
        option->description(std::string(spec.help))->each(apply);
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        if (spec.value.empty())
            option->disable_flag_override();
        else
            option->type_name(std::string(spec.value));
    }
}

void describe(CLI::App &app) {
    app.description(kDescription);
    app.footer(kFooter);
    app.get_formatter()->label("Usage", "usage");
    app.get_formatter()->column_width(24);
    app.set_version_flag("--version", "vornalux-sim " VORNALUX_VERSION);
}

} // namespace

ParseResult parse_options(const std::vector<std::string> &args) {
    SimOptions options;
    CLI::App app("", "vornalux-sim");
    describe(app);
    add_options(app, options);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        options.help = true;
        return {options, {}};
    } catch (const CLI::CallForVersion &) {
        options.version = true;
        return {options, {}};
    } catch (const CLI::ParseError &error) {
        return {std::nullopt, usage_message(error, args)};
    }
    if (std::string error = check_combination(options); !error.empty())
        return {std::nullopt, error};
    return {options, {}};
}

std::string usage_text() {
    SimOptions options;
    CLI::App app("", "vornalux-sim");
    describe(app);
    add_options(app, options);
    return app.help();
}

std::string version_text() {
    return "vornalux-sim " VORNALUX_VERSION "\n";
}

} // namespace vxtool
