#include "sim/board/vcd.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/board/board.h"

namespace vxsim {

namespace {

// Identifiers from the printable range, one or more characters.
std::string identifier(size_t index) {
    constexpr char kFirst = '!';
    constexpr size_t kRange = '~' - '!' + 1;
    std::string id;
    do {
        id += static_cast<char>(kFirst + index % kRange);
        index /= kRange;
    } while (index > 0);
    return id;
}

int level_at(const Line &line, Nanoseconds time) {
    int level = line.history.empty() ? line.level : line.history.front().level;
    for (const Edge &e : line.history) {
        if (e.time > time)
            break;
        level = e.level;
    }
    return level;
}

// VCD's timescales: 1, 10 or 100 of a unit.
std::string timescale(Nanoseconds tick) {
    const char *units[] = {"ns", "us", "ms", "s"};
    size_t unit = 0;
    while (tick >= 1000 && tick % 1000 == 0 && unit + 1 < std::size(units)) {
        tick /= 1000;
        ++unit;
    }
    return std::to_string(tick) + " " + units[unit];
}

void write_header(std::ostream &out, const std::vector<VcdSignal> &signals, Nanoseconds tick) {
    out << "$timescale " << timescale(tick) << " $end\n$scope module board $end\n";
    for (size_t i = 0; i < signals.size(); ++i)
        out << "$var wire 1 " << identifier(i) << " " << signals[i].name << " $end\n";
    out << "$upscope $end\n$enddefinitions $end\n";
}

} // namespace

std::vector<VcdSignal> board_signals(const Board &board,
                                     const std::vector<std::string> &functions) {
    std::vector<VcdSignal> signals;
    for (const BoardLine &l : board.lines())
        if (functions.empty() ||
            std::find(functions.begin(), functions.end(), l.function) != functions.end())
            signals.push_back({l.function, l.gpio});
    return signals;
}

std::string vcd_text(const std::vector<VcdSignal> &signals, Nanoseconds from, Nanoseconds to,
                     Nanoseconds tick) {
    Kernel &k = Kernel::instance();
    std::ostringstream out;
    write_header(out, signals, tick);
    out << "#" << from / tick << "\n$dumpvars\n";
    for (size_t i = 0; i < signals.size(); ++i)
        out << level_at(k.line(signals[i].gpio), from) << identifier(i) << "\n";
    out << "$end\n";
    std::multimap<Nanoseconds, std::string> changes;
    for (size_t i = 0; i < signals.size(); ++i)
        for (const Edge &e : k.line(signals[i].gpio).history)
            if (e.time > from && e.time <= to)
                changes.emplace(e.time, std::to_string(e.level) + identifier(i));
    Nanoseconds last = from / tick;
    for (const auto &[time, change] : changes) {
        if (time / tick != last)
            out << "#" << time / tick << "\n";
        last = time / tick;
        out << change << "\n";
    }
    if (to / tick > last)
        out << "#" << to / tick << "\n";
    return out.str();
}

bool write_vcd(const std::string &path, const std::vector<VcdSignal> &signals, Nanoseconds from,
               Nanoseconds to) {
    std::ofstream file(path);
    file << vcd_text(signals, from, to);
    return static_cast<bool>(file);
}

bool write_board_trace(std::ostream &out, const Board &board, Nanoseconds tick) {
    out << vcd_text(board_signals(board), 0, Kernel::instance().now(), tick);
    out.flush();
    return static_cast<bool>(out);
}

} // namespace vxsim
