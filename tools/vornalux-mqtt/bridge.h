// The bridge: at each connection, subscribes to the board's command topics and announces
// the board (discovery, state, "online", all retained); commands are checked and written
// on the connection's thread; the main thread follows the board's state.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include <vornalux/board.h>

#include "tools/vornalux-mqtt/discovery.h"
#include "tools/vornalux-mqtt/mqtt_link.h"
#include "tools/vornalux-mqtt/state_mirror.h"
#include "tools/vornalux-mqtt/topics.h"

namespace vxmqtt {

constexpr std::string_view kOnline = "online";
constexpr std::string_view kOffline = "offline";

class Bridge {
  public:
    Bridge(const vornalux::Board &board, Topics topics, DeviceInfo device);

    const Topics &topics() const { return topics_; }
    LinkHandlers handlers();
    // Runs until stop is set; throws vornalux::Error when the board fails (its files gone).
    void run(MqttLink &link, const std::atomic<bool> &stop);

  private:
    void connected();
    void command(std::string_view topic, std::string_view payload, bool retained);
    void refuse(std::string_view topic, const std::string &reason);
    void announce(StateMirror &mirror);
    std::vector<const BridgedFile *> take_written();

    const vornalux::Board &board_;
    Topics topics_;
    DeviceInfo device_;
    std::vector<const BridgedFile *> files_;
    MqttLink *link_ = nullptr;
    std::atomic<bool> announce_pending_{false};
    std::mutex written_mutex_;
    std::vector<const BridgedFile *> written_; // to be read again and published
};

} // namespace vxmqtt
