#include <vornalux/board.h>
#include <cstdio>

int main() {
    vornalux::Board board = vornalux::Board::open(); // $VORNALUX_ROOT, else /sys/class/vornalux
    std::printf("model %s, timeout %s s\n", board.identity().model.c_str(),
                board.get("watchdog/timeout").c_str());
    board.set("watchdog/timeout", "30"); // refused: vornalux::Error, vornaluxctl's message
    board.on("led");
}
