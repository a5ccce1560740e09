/*
 * Carries commands from the broker to the board and the board's state back, over two threads. The
 * link's callbacks subscribe, check commands and queue them; run() drains the queue, writes to the
 * board and publishes from its own loop. The two sides meet in the announce flag and in the
 * mutex-guarded pending list, while refuse() is called from both.
 */
#include "tools/vornalux-mqtt/bridge.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <vornalux/error.h>

#include "tools/common/json_string.h"
#include "tools/vornalux-mqtt/commands.h"

namespace vxmqtt {
namespace {

constexpr std::chrono::milliseconds kWatchSlice{200};

} // namespace

Bridge::Bridge(const vornalux::Board &board, Topics topics, DeviceInfo device)
    : board_(board), topics_(std::move(topics)), device_(std::move(device)),
      files_(files_on(board)) {}

// The lambdas hold this, so the bridge must stay in place for as long as the link can call them.
LinkHandlers Bridge::handlers() {
    return {[this] { connected(); },
            [this](std::string_view topic, std::string_view payload, bool retained) {
                command(topic, payload, retained);
            }};
}

void Bridge::run(MqttLink &link, const std::atomic<bool> &stop) {
    // Set before start(), since the callbacks use link_ and can come as soon as the link runs.
    link_ = &link;
    StateMirror mirror(board_, topics_, link, files_);
    link.start();
    while (!stop) {
        // Cleared before the announcement, so a reconnect during it sets the flag again and causes
        // another.
        if (announce_pending_.exchange(false))
            announce(mirror);
        run_pending(mirror);
        mirror.poll_lines();
        mirror.follow_changes(kWatchSlice);
    }
}

// On the connection's thread: the subscription before anything else, so that no command
// sent right after the announcement is missed.
void Bridge::connected() {
    link_->subscribe(topics_.subscription());
    announce_pending_ = true;
}

// "online" goes last, after the configs and states it vouches for.
void Bridge::announce(StateMirror &mirror) {
    for (const BridgedFile *f : files_)
        link_->publish(topics_.config(*f), discovery_config(*f, topics_, device_), true);
    mirror.publish_all();
    link_->publish(topics_.availability(), kOnline, true);
}

// On the connection's thread. Messages under the prefix that are not commands (the
// bridge's own state among them) are passed over.
void Bridge::command(std::string_view topic, std::string_view payload, bool retained) {
    std::optional<std::string> target = topics_.command_target(topic);
    if (!target)
        return;
    std::variant<Command, Refusal> checked = check_command(*target, payload, retained);
    if (const Refusal *refusal = std::get_if<Refusal>(&checked))
        return refuse(topic, refusal->reason);
    std::lock_guard lock(pending_mutex_);
    pending_.push_back({std::string(topic), std::get<Command>(checked)});
}

void Bridge::run_pending(StateMirror &mirror) {
    std::vector<Pending> pending;
    {
        std::lock_guard lock(pending_mutex_);
        // Taking the list in one swap keeps the lock off the board's writes, so the connection's
        // thread does not wait for them.
        pending.swap(pending_);
    }
    for (const Pending &p : pending) {
        try {
            run_command(board_, p.command);
        } catch (const vornalux::Error &error) {
            // A failed write ends that command alone; the ones after it still run.
            refuse(p.topic, error.what());
            continue;
        }
        mirror.read_again(*p.command.file);
    }
}

void Bridge::refuse(std::string_view topic, const std::string &reason) {
    std::fprintf(stderr, "vornalux-mqtt: refused %s: %s\n", vxtool::json_string(topic).c_str(),
                 reason.c_str());
    link_->publish(topics_.error(), "{\"topic\": " + vxtool::json_string(topic) +
                                        ", \"error\": " + vxtool::json_string(reason) + "}",
                   false);
}

} // namespace vxmqtt
