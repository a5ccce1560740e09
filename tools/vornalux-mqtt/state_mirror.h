// The board's state on the broker: each bridged file's value retained on its state topic,
// published again when it changes. The debounced inputs are followed through the driver's
// change notifications (vornalux::Watch); the other lines are read once a second, since
// the driver announces no change of theirs; values kept by the MCU (a setting, the firmware
// version) cost an exchange on the serial link and are read only at a connection and after
// a command wrote them. A read that fails while the file is still there (the MCU busy or
// not answering) is tried again each second; a board whose files are gone ends the run.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <vornalux/board.h>
#include <vornalux/watch.h>

#include "tools/vornalux-mqtt/bridged_files.h"
#include "tools/vornalux-mqtt/mqtt_link.h"
#include "tools/vornalux-mqtt/topics.h"

namespace vxmqtt {

class StateMirror {
  public:
    // Reads the files; throws vornalux::Error when the board fails.
    StateMirror(const vornalux::Board &board, const Topics &topics, MqttLink &link,
                std::vector<const BridgedFile *> files);

    // Every file read and published, changed or not: the broker may have lost its retained
    // messages.
    void publish_all();
    void read_again(const BridgedFile &file);
    // The lines the driver announces no change of, when a second has passed since the last look.
    void poll_lines();
    // Publishes the debounced inputs' changes that come within the timeout.
    void follow_changes(std::chrono::milliseconds timeout);

  private:
    void look(const BridgedFile &file, bool always);
    void publish(const BridgedFile &file, const std::string &value, bool always);
    const BridgedFile *find(const std::string &text) const;

    const vornalux::Board &board_;
    const Topics &topics_;
    MqttLink &link_;
    std::vector<const BridgedFile *> files_;
    std::optional<vornalux::Watch> watch_;
    std::map<const BridgedFile *, std::string> published_;
    std::set<const BridgedFile *> unread_; // their last read failed
    std::chrono::steady_clock::time_point last_poll_{};
};

} // namespace vxmqtt
