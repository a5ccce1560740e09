#include "tools/vornaluxctl/progress_display.h"

#include <algorithm>
#include <string>

namespace vxctl {
namespace {

constexpr int kBarWidth = 40;

} // namespace

void ProgressDisplay::show(int percent) {
    if (percent == shown_)
        return;
    shown_ = percent;
    if (!terminal_) {
        std::fprintf(out_, "%d%%\n", percent);
    } else {
        int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBarWidth - filled), '-');
        std::fprintf(out_, "\rinstalling [%s] %3d%%", bar.c_str(), percent);
    }
    std::fflush(out_);
}

void ProgressDisplay::finish() {
    if (terminal_ && shown_ >= 0) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

} // namespace vxctl
