/*
 * Builds the bridge's options from its arguments: CLI11 fills most fields directly, while the
 * broker and the password file land in local strings and are worked out afterwards. The password
 * comes from --password-file or, without it, from systemd's credential. Whatever cannot be used
 * ends in a UsageError, CLI11's own parse errors included, so a caller has one type to catch for a
 * bad command line.
 */
#include "tools/vornalux-mqtt/bridge_options.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "tools/vornalux-mqtt/topics.h"

#ifndef VORNALUX_VERSION
#define VORNALUX_VERSION "unknown"
#endif

namespace vxmqtt {
namespace {

constexpr const char *kFooter =
    "Topics: PREFIX/DEVICE/FILE the board's state (retained), PREFIX/DEVICE/FILE/set\n"
    "commands, PREFIX/error refusals, PREFIX/availability online or offline. The password\n"
    "may also come as systemd's credential \"password\". See vornalux-mqtt(1).";

// The whole text must be the number: "1883" passes, while "", "0", "65536" and "1883x" throw.
int parse_port(const std::string &text) {
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 ||
        port > 65535)
        throw UsageError("--broker: '" + text + "' is not a port (1 to 65535)");
    return port;
}

// systemd's credential "password" (LoadCredential=password:FILE in the unit), readable by
// this service alone; empty when there is none.
std::string credential_file() {
    const char *dir = std::getenv("CREDENTIALS_DIRECTORY");
    if (dir == nullptr || *dir == '\0')
        return {};
    std::string path = std::string(dir) + "/password";
    // A credential that cannot be read counts as none, and parsing goes on without a password.
    return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

} // namespace

// Splits host from port and leaves broker.port alone when the text has none. For "[::1]:1883" the
// bracket closes at index 4, so the host is the three characters from index 1, "::1", and the port
// starts at index 6. The brackets keep the address's own colons apart from the one before the
// port.
void parse_broker(const std::string &text, BrokerOptions &broker) {
    std::string host = text, port;
    if (text.starts_with("[")) {
        size_t close = text.find(']');
        if (close == std::string::npos)
            throw UsageError("--broker: '" + text + "' has no closing ']'");
        host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':')
            port = text.substr(close + 2);
        else if (close + 1 != text.size())
            throw UsageError("--broker: '" + text + "' is not [HOST]:PORT");
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty())
        throw UsageError("--broker: '" + text + "' names no host");
    broker.host = host;
    // "localhost:" has an empty port but ends in a colon, so it goes to parse_port() and is
    // refused rather than taken as the default.
    if (!port.empty() || text.ends_with(":"))
        broker.port = parse_port(port);
}

std::string read_password(const std::string &path) {
    std::ifstream file(path);
    std::string password;
    // An empty file fails here, as getline finds no line; a file whose first line is blank gives
    // an empty password.
    if (!file || !std::getline(file, password))
        throw UsageError("--password-file: cannot read " + path);
    // getline removes only the newline, so a file with CRLF line ends would leave a carriage
    // return in the password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

std::optional<BridgeOptions> parse_options(const std::vector<std::string> &args) {
    CLI::App app("Bridges the vornalux board to an MQTT broker, with Home Assistant discovery.",
                 "vornalux-mqtt");
    app.set_version_flag("--version", "vornalux-mqtt " VORNALUX_VERSION);
    app.footer(kFooter);
    BridgeOptions options;
    std::string broker, password_file;
    app.add_option("--broker", broker, "the broker (default localhost:1883)")->type_name("HOST:PORT");
    app.add_option("--root", options.root,
                   "the board's files (default $VORNALUX_ROOT, else /sys/class/vornalux)")
        ->type_name("DIR");
    app.add_option("--user", options.broker.user, "the broker's user name")->type_name("NAME");
    app.add_option("--password-file", password_file, "the user's password: the file's first line")
        ->type_name("FILE");
    app.add_option("--cafile", options.broker.cafile,
                   "TLS, with the broker's certificate checked against this CA file")
        ->type_name("FILE");
    app.add_option("--prefix", options.prefix, "the board's topics (default vornalux/SERIAL)")
        ->type_name("TOPIC");
    app.add_option("--discovery-prefix", options.discovery_prefix,
                   "Home Assistant's discovery prefix (default homeassistant)")
        ->type_name("TOPIC");
    // CLI11's help and version exceptions derive from ParseError, so their handlers must stand
    // before its handler.
    try {
        // CLI11 takes a vector of arguments last one first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return std::nullopt;
    } catch (const CLI::CallForVersion &) {
        std::cout << app.version() << "\n";
        return std::nullopt;
    } catch (const CLI::ParseError &error) {
        throw UsageError(error.what());
    }
    if (!broker.empty())
        parse_broker(broker, options.broker);
    // An explicit --password-file wins: if it cannot be read, that is an error and the credential
    // is not tried.
    if (password_file.empty())
        password_file = credential_file();
    if (!password_file.empty())
        options.broker.password = read_password(password_file);
    // Applies to a password from either source.
    if (options.broker.password && !options.broker.user)
        throw UsageError("--password-file needs --user");
    // An unset prefix is skipped, as its default is not known here; the discovery prefix is
    // checked even when it is the default.
    for (const std::optional<std::string> &topic : {options.prefix,
                                                   std::optional(options.discovery_prefix)})
        if (std::string problem = topic ? prefix_problem(*topic) : ""; !problem.empty())
            throw UsageError("'" + *topic + "': " + problem);
    return options;
}

} // namespace vxmqtt
