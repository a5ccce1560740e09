#include "tools/vornalux-sim/board_controls.h"

#include <cerrno>
#include <charconv>
#include <map>

namespace vxtool {
namespace {

// Bounds of a bounce command: enough for any contact worth simulating, and small enough
// that a typo cannot queue millions of edges or keep a line busy for hours.
constexpr int kMaxBounces = 1000;
constexpr int kMaxBounceIntervalMs = 10000;

std::string_view without_newline(std::string_view text) {
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

// Reads one unsigned decimal number and the single space after it (if any).
std::optional<int> take_number(std::string_view &text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() || value < 0)
        return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return value;
}

std::string read_level(int gpio) {
    return vxsim::Kernel::instance().line(gpio).level ? "1\n" : "0\n";
}

long write_line(vxsim::Board &board, const vxsim::BoardLine &line, std::string_view data) {
    std::optional<LineCommand> command = parse_line_command(data);
    if (!command)
        return -EINVAL;
    if (command->bounces == 0)
        board.set_input(line.function, command->level);
    else
        board.bounce(line.function, command->level, command->bounces,
                     command->interval_ms * vxsim::kMillisecond);
    return static_cast<long>(data.size());
}

} // namespace

std::optional<LineCommand> parse_line_command(std::string_view text) {
    text = without_newline(text);
    LineCommand command;
    std::optional<int> level = take_number(text);
    if (!level || *level > 1)
        return std::nullopt;
    command.level = *level;
    if (text.empty())
        return command;
    std::optional<int> bounces = take_number(text);
    std::optional<int> interval = take_number(text);
    if (!bounces || !interval || !text.empty() || *bounces > kMaxBounces || *interval < 1 ||
        *interval > kMaxBounceIntervalMs)
        return std::nullopt;
    command.bounces = *bounces;
    command.interval_ms = *interval;
    return command;
}

// Each line twice: by its wiring (the device tree's name) and by its function, as the trace
// names it. A function name that two lines share would be ambiguous and is left out.
std::vector<ControlFile> line_controls(vxsim::Board &board) {
    std::vector<ControlFile> files;
    std::map<std::string, int> uses;
    for (const vxsim::BoardLine &line : board.lines())
        ++uses[line.function];
    for (const vxsim::BoardLine &line : board.lines()) {
        ControlFile file = line_control(board, line);
        file.path = "board/lines/" + line.con_id;
        files.push_back(file);
        if (uses[line.function] == 1 && line.function != line.con_id) {
            file.path = "board/lines/" + line.function;
            files.push_back(std::move(file));
        }
    }
    return files;
}

ControlFile line_control(vxsim::Board &board, const vxsim::BoardLine &line) {
    ControlFile file;
    file.mode = line.input ? 0644 : 0444;
    int gpio = line.gpio;
    file.read = [gpio] { return read_level(gpio); };
    if (line.input)
        file.write = [&board, line](std::string_view data, int64_t) {
            return write_line(board, line, data);
        };
    return file;
}

} // namespace vxtool
