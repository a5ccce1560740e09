#include "tools/vornalux-sim/fuse_nodes.h"

#include <algorithm>

namespace vxtool {

FuseNodes::FuseNodes() {
    nodes_[kRoot] = Node{"", 1, 0};
    current_[""] = kRoot;
}

uint64_t FuseNodes::lookup(const std::string &path) {
    std::lock_guard lock(mutex_);
    auto it = current_.find(path);
    if (it == current_.end() || nodes_.at(it->second).writes > 0)
        it = current_.insert_or_assign(path, next_++).first;
    Node &node = nodes_[it->second];
    node.path = path;
    ++node.lookups;
    return it->second;
}

void FuseNodes::forget(uint64_t ino, uint64_t count) {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(ino);
    if (ino == kRoot || it == nodes_.end())
        return;
    it->second.lookups -= std::min(count, it->second.lookups);
    if (it->second.lookups > 0)
        return;
    auto current = current_.find(it->second.path);
    if (current != current_.end() && current->second == ino)
        current_.erase(current);
    nodes_.erase(it);
}

std::optional<std::string> FuseNodes::path(uint64_t ino) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(ino);
    if (it == nodes_.end())
        return std::nullopt;
    return it->second.path;
}

void FuseNodes::write_started(uint64_t ino) {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(ino);
    if (it != nodes_.end())
        ++it->second.writes;
}

void FuseNodes::write_ended(uint64_t ino) {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(ino);
    if (it != nodes_.end())
        --it->second.writes;
}

} // namespace vxtool
