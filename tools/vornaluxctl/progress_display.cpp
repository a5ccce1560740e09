#include "tools/vornaluxctl/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace vxctl {
namespace {

constexpr int kWritingEnds = 50; // the driver's progress: 0 to 50 writing, then checking
constexpr int kMinBar = 10;
constexpr int kMaxBar = 50;
constexpr int kFallbackColumns = 80;

int terminal_columns(std::FILE *out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kFallbackColumns;
}

const char *phase(int percent) {
    if (percent >= 100)
        return "done    ";
    return percent < kWritingEnds ? "writing " : "checking";
}

// Built by appending: gcc 12 at -O3 warns (-Wrestrict, falsely) on "[" + std::string(...).
std::string bar(int percent, int width) {
    int filled = std::clamp(percent, 0, 100) * width / 100;
    std::string text = "[";
    text.append(static_cast<size_t>(filled), '#');
    text.append(static_cast<size_t>(width - filled), '-');
    text += ']';
    return text;
}

// The rest at the pace so far; unknown before the first percent.
std::string estimate(int percent, std::chrono::seconds elapsed) {
    if (percent >= 100)
        return "";
    if (percent <= 0 || elapsed.count() == 0)
        return "  ETA --:--";
    return "  ETA " + clock_text(elapsed * (100 - percent) / percent);
}

} // namespace

std::string clock_text(std::chrono::seconds duration) {
    long total = static_cast<long>(duration.count());
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string progress_line(int percent, std::chrono::seconds elapsed, int columns) {
    char number[8];
    std::snprintf(number, sizeof number, " %3d%%", std::clamp(percent, 0, 999));
    std::string head = phase(percent);
    std::string time = "  " + clock_text(elapsed);
    std::string eta = estimate(percent, elapsed);
    int room = columns - 1;
    auto length = [&](int bar_width) {
        return static_cast<int>(head.size() + std::string(number).size() + time.size() +
                                eta.size()) +
               (bar_width > 0 ? bar_width + 3 : 0);
    };
    if (length(kMinBar) > room)
        eta.clear();
    if (length(kMinBar) > room)
        time.clear();
    int bar_width = std::min(kMaxBar, room - length(0) - 3);
    std::string line = head;
    if (bar_width >= kMinBar) {
        line += ' ';
        line += bar(percent, bar_width);
    }
    line += number;
    line += time;
    line += eta;
    return line.substr(0, static_cast<size_t>(std::max(room, 0)));
}

ProgressDisplay::ProgressDisplay(std::FILE *out, bool terminal)
    : out_(out), terminal_(terminal), started_(Clock::now()) {}

std::chrono::seconds ProgressDisplay::elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_);
}

void ProgressDisplay::draw() {
    std::string line = progress_line(shown_, elapsed(), terminal_columns(out_));
    if (line == drawn_)
        return;
    // Clear to the end of the line: a narrower terminal or a shorter line leaves no rest.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    drawn_ = line;
}

void ProgressDisplay::show(int percent) {
    if (terminal_) {
        shown_ = percent;
        draw();
        return;
    }
    if (percent == shown_)
        return;
    shown_ = percent;
    std::fprintf(out_, "%d%%\n", percent);
    std::fflush(out_);
}

void ProgressDisplay::note(const std::string &text) {
    bool redraw = terminal_ && !drawn_.empty();
    if (redraw) {
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
        drawn_.clear();
    }
    std::fprintf(stderr, "vornaluxctl: %s\n", text.c_str());
    std::fflush(stderr);
    if (redraw)
        draw();
}

void ProgressDisplay::finish(bool installed, size_t image_bytes) {
    if (!terminal_)
        return;
    if (!drawn_.empty())
        std::fputc('\n', out_);
    if (installed)
        std::fprintf(out_, "firmware installed: %zu bytes written and checked in %s\n", image_bytes,
                     clock_text(elapsed()).c_str());
    std::fflush(out_);
    drawn_.clear();
}

} // namespace vxctl
