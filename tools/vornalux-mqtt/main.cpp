// vornalux-mqtt: the vornalux board on an MQTT broker, announced to Home Assistant.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <vornalux/board.h>
#include <vornalux/error.h>

#include "tools/vornalux-mqtt/bridge.h"
#include "tools/vornalux-mqtt/bridge_options.h"

namespace {

using namespace vxmqtt;

std::atomic<bool> stop_requested{false};

void request_stop(int) {
    stop_requested = true;
}

void take_stop_signals() {
    struct sigaction action = {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The board's name in topics and discovery: its serial number, or without a secure element
// the machine's host name.
std::string board_name(const vornalux::Identity &identity) {
    if (identity.serial_num && !identity.serial_num->empty())
        return *identity.serial_num;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// The identity costs an exchange with the MCU (its firmware version), which the driver
// refuses with EBUSY during another, a firmware install's among them: the bridge waits for
// it, while the board is there and no stop is asked for.
vornalux::Identity read_identity(const vornalux::Board &board) {
    for (bool told = false;; told = true) {
        try {
            return board.identity();
        } catch (const vornalux::Error &error) {
            board.require_board();
            if (stop_requested)
                throw;
            if (!told)
                std::fprintf(stderr, "vornalux-mqtt: %s; trying again each second\n",
                             error.what());
            sleep(1);
        }
    }
}

int run(const BridgeOptions &options) {
    vornalux::Board board = vornalux::Board::open(options.root);
    take_stop_signals();
    vornalux::Identity identity = read_identity(board);
    std::string name = board_name(identity);
    Topics topics(options.prefix.value_or("vornalux/" + board_id(name)), options.discovery_prefix,
                  "vornalux_" + board_id(name));
    Bridge bridge(board, topics,
                  {"Vornalux " + name, "model " + identity.model, identity.fw_version});
    MqttLink link(options.broker, "vornalux-mqtt-" + topics.node(),
                  {topics.availability(), std::string(kOffline)}, bridge.handlers());
    bridge.run(link, stop_requested);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        std::optional<BridgeOptions> options =
            parse_options(std::vector<std::string>(argv + 1, argv + argc));
        return options ? run(*options) : 0;
    } catch (const UsageError &error) {
        std::fprintf(stderr, "vornalux-mqtt: %s (see vornalux-mqtt --help)\n", error.what());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vornalux-mqtt: %s\n", error.what());
        return 1;
    }
}
