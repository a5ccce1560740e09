#include "tools/vornalux-mqtt/state_mirror.h"

#include <cstdio>
#include <thread>

#include <vornalux/error.h>

#include <vornalux/file_kinds.h>

namespace vxmqtt {
namespace {

constexpr std::chrono::seconds kPollPeriod{1};

bool is_polled(const BridgedFile &file) {
    vornalux::FileName name = file.file_name();
    return vornalux::file_kind(name) == vornalux::FileKind::line && !vornalux::is_watchable(name);
}

} // namespace

StateMirror::StateMirror(const vornalux::Board &board, const Topics &topics, MqttLink &link,
                         std::vector<const BridgedFile *> files)
    : board_(board), topics_(topics), link_(link), files_(std::move(files)) {
    std::vector<std::string> watched;
    for (const BridgedFile *f : files_)
        if (vornalux::is_watchable(f->file_name()))
            watched.push_back(f->text());
    if (!watched.empty())
        watch_.emplace(board_, watched);
}

void StateMirror::publish_all() {
    for (const BridgedFile *f : files_)
        look(*f, true);
}

void StateMirror::read_again(const BridgedFile &file) {
    look(file, false);
}

void StateMirror::look(const BridgedFile &file, bool always) {
    try {
        publish(file, board_.read(file.file_name()), always);
        unread_.erase(&file);
    } catch (const vornalux::Error &error) {
        if (!board_.exists(file.file_name()))
            throw;
        published_.erase(&file); // after a reconnection the broker may not have it either
        if (unread_.insert(&file).second)
            std::fprintf(stderr, "vornalux-mqtt: %s; tried again each second\n", error.what());
    }
}

void StateMirror::poll_lines() {
    auto now = std::chrono::steady_clock::now();
    if (now - last_poll_ < kPollPeriod)
        return;
    last_poll_ = now;
    for (const BridgedFile *f : files_)
        if (is_polled(*f) || unread_.count(f) != 0)
            read_again(*f);
}

void StateMirror::follow_changes(std::chrono::milliseconds timeout) {
    if (!watch_) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    if (std::optional<vornalux::Change> change = watch_->next(timeout))
        if (const BridgedFile *f = find(change->file))
            publish(*f, change->value, false);
}

// A value that could not be published is not remembered, so that the next look tries again.
void StateMirror::publish(const BridgedFile &file, const std::string &value, bool always) {
    auto known = published_.find(&file);
    if (!always && known != published_.end() && known->second == value)
        return;
    if (link_.publish(topics_.state(file), value, true))
        published_[&file] = value;
    else
        published_.erase(&file);
}

const BridgedFile *StateMirror::find(const std::string &text) const {
    for (const BridgedFile *f : files_)
        if (f->text() == text)
            return f;
    return nullptr;
}

} // namespace vxmqtt
