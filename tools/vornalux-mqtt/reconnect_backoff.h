// The wait before the next connection attempt: doubling from a second up to a minute while
// the broker stays away, back to a second once it has taken a connection. A broker that
// restarts is found again within seconds, one that is down for long is not hammered.
#pragma once

#include <algorithm>
#include <chrono>

namespace vxmqtt {

class ReconnectBackoff {
  public:
    static constexpr std::chrono::seconds kFirst{1};
    static constexpr std::chrono::seconds kLongest{60};

    std::chrono::seconds next() {
        std::chrono::seconds wait = wait_;
        wait_ = std::min(wait_ * 2, kLongest);
        return wait;
    }
    void connected() { wait_ = kFirst; }

  private:
    std::chrono::seconds wait_ = kFirst;
};

} // namespace vxmqtt
