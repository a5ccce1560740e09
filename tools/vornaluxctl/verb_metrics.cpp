// metrics: the board's state in the Prometheus text format, for node_exporter's textfile
// collector. Only files that cost no MCU exchange beyond the identity and the watchdog's
// timeout are read, so a scrape every minute leaves the 1200-baud link to the board's users.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <vornalux/file_kinds.h>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/metrics_text.h"
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {
namespace {

// Reads that fail are counted, said on stderr and left out of the text.
struct Reader {
    const Board &board;
    int failures = 0;

    std::optional<std::string> value(const FileName &name) {
        if (!board.exists(name))
            return std::nullopt;
        try {
            return board.read(name);
        } catch (const CtlError &error) {
            std::fprintf(stderr, "vornaluxctl: %s\n", error.what());
            ++failures;
            return std::nullopt;
        }
    }
    void add(MetricFamily &family, const FileName &name) {
        if (std::optional<std::string> v = value(name))
            family.samples.push_back({{}, *v});
    }
};

MetricFamily info_family(Reader &reader) {
    MetricFamily info{"vornalux_info", "gauge",
                      "The board's model, MCU firmware version and secure element serial number.",
                      {}};
    Sample sample{{}, "1"};
    try {
        sample.labels.emplace_back("model", reader.board.read_model());
    } catch (const CtlError &error) {
        std::fprintf(stderr, "vornaluxctl: %s\n", error.what());
        ++reader.failures;
    }
    if (std::optional<std::string> fw = reader.value({"mcu", "fw_version"}))
        sample.labels.emplace_back("fw_version", *fw);
    if (std::optional<std::string> serial = reader.value({"sec_elem", "serial_num"}))
        sample.labels.emplace_back("serial_num", *serial);
    info.samples.push_back(sample);
    return info;
}

// Every line file the board has, by name: the LEDs, relay, USB ports and the rest.
MetricFamily line_family(Reader &reader) {
    MetricFamily lines{"vornalux_line", "gauge",
                       "The value of each of the board's line files (1: on, high or true), by its file.", {}};
    for (const std::string &device : reader.board.devices())
        for (const FileEntry &entry : reader.board.files(device)) {
            FileName name{device, entry.name};
            if (entry.readable && file_kind(name) == FileKind::line)
                if (std::optional<std::string> v = reader.value(name))
                    lines.samples.push_back({{{"file", name.text()}}, *v});
        }
    return lines;
}

std::string metrics_text(const Board &board, int &failures) {
    Reader reader{board};
    std::vector<MetricFamily> families;
    families.push_back(info_family(reader));
    struct Single {
        const char *metric, *type, *help;
        FileName file;
    };
    const Single singles[] = {
        {"vornalux_ups_on_battery", "gauge", "1 while the UPS powers the board from its battery.",
         {"ups", "battery"}},
        {"vornalux_watchdog_enabled", "gauge", "1 while the MCU's watchdog is enabled.",
         {"watchdog", "enabled"}},
        {"vornalux_watchdog_expired", "gauge", "1 once the MCU's watchdog has expired.",
         {"watchdog", "expired"}},
        {"vornalux_watchdog_timeout_seconds", "gauge",
         "Time without a heartbeat before the watchdog expires.", {"watchdog", "timeout"}},
        {"vornalux_button_pressed", "gauge", "1 while the button is held (debounced).",
         {"button", "status_deb"}},
        {"vornalux_button_presses_total", "counter",
         "Presses of the button since the driver was loaded (debounced).",
         {"button", "status_deb_cnt"}},
    };
    for (const Single &single : singles) {
        MetricFamily family{single.metric, single.type, single.help, {}};
        reader.add(family, single.file);
        families.push_back(std::move(family));
    }
    families.push_back(line_family(reader));
    families.push_back({"vornalux_metrics_read_failures", "gauge",
                        "Files that could not be read for this text (see the program's stderr).",
                        {{{}, std::to_string(reader.failures)}}});
    failures = reader.failures;
    return exposition(families);
}

// Into a file beside the target, renamed over it: the collector never reads half a text.
void write_atomically(const std::string &path, const std::string &text) {
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("write " + temporary + ": " + std::strerror(errno));
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        fail("write " + path + ": " + reason);
    }
}

} // namespace

int run_metrics(const ParsedArgs &args, const Board &board) {
    if (!args.operands.empty())
        usage_error("expected no operands");
    int failures = 0;
    std::string text = metrics_text(board, failures);
    if (std::optional<std::string> output = args.value("--output"))
        write_atomically(*output, text);
    else
        std::fputs(text.c_str(), stdout);
    return failures == 0 ? kExitOk : kExitFailed;
}

} // namespace vxctl
