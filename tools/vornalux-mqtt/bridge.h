// The bridge: at each connection, subscribes to the board's command topics and announces
// the board (discovery, state, "online", all retained); commands are checked on the
// connection's thread and written on the main thread, which alone touches the board (the
// driver answers an MCU access made during another with EBUSY) and follows its state.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <vornalux/board.h>

#include "tools/vornalux-mqtt/commands.h"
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
    void run_pending(StateMirror &mirror);

    struct Pending {
        std::string topic;
        Command command;
    };

    const vornalux::Board &board_;
    Topics topics_;
    DeviceInfo device_;
    std::vector<const BridgedFile *> files_;
    MqttLink *link_ = nullptr;
    std::atomic<bool> announce_pending_{false};
    std::mutex pending_mutex_;
    std::vector<Pending> pending_; // checked, to be written in order
};

} // namespace vxmqtt
