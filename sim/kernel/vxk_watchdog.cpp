// The watchdog core, as the simulated kernel models it (the character device's operations,
// the core's own decisions, its class files), and the boundary's registration with it.
#include "sim/kernel/boundary.h"
#include "sim/kernel/frameworks_impl.h"

using vxsim::boundary::frameworks;
using vxsim::boundary::kernel;
using vxsim::boundary::registration_fails;

namespace vxsim {

using namespace framework_models;

int Frameworks::register_watchdog(vxk_watchdog *wdd) {
    if (watchdog_ != nullptr)
        return -VXK_EBUSY;
    if (wdd->ops == nullptr || wdd->ops->start == nullptr || wdd->ops->ping == nullptr) {
        kernel().violation("watchdog registered without start or ping");
        return -VXK_EINVAL;
    }
    watchdog_ = wdd;
    watchdog_active_ = false;
    watchdog_timeout_s_ = wdd->timeout_s;
    return 0;
}

// The driver asks the core to stop a running watchdog when it goes (unless nowayout), as a
// driver that sets the core's stop-on-unregister does.
void Frameworks::unregister_watchdog(vxk_watchdog *wdd) {
    if (watchdog_ != wdd) {
        kernel().violation("watchdog_unregister of a watchdog that is not registered");
        return;
    }
    if (watchdog_active_ && !watchdog_nowayout() && wdd->ops->stop != nullptr)
        wdd->ops->stop(wdd);
    watchdog_ = nullptr;
    watchdog_open_ = false;
    watchdog_active_ = false;
}

int Frameworks::watchdog_open() {
    if (!kernel().require_process("watchdog open"))
        return -VXK_EINVAL;
    if (watchdog_ == nullptr)
        return -VXK_ENODEV;
    if (watchdog_open_)
        return -VXK_EBUSY;
    if (!watchdog_active_) {
        int rc = watchdog_->ops->start(watchdog_);
        if (rc != 0)
            return rc;
    }
    watchdog_open_ = true;
    watchdog_active_ = true;
    watchdog_expect_close_ = false;
    return 0;
}

long Frameworks::watchdog_write(const std::string &data) {
    if (!watchdog_open_ || watchdog_ == nullptr)
        return -VXK_EINVAL;
    if (data.empty())
        return 0;
    watchdog_expect_close_ = !watchdog_nowayout() && data.find('V') != std::string::npos;
    int rc = watchdog_->ops->ping(watchdog_);
    return rc != 0 ? rc : static_cast<long>(data.size());
}

int Frameworks::watchdog_keepalive() {
    if (!watchdog_open_ || watchdog_ == nullptr)
        return -VXK_EINVAL;
    return watchdog_->ops->ping(watchdog_);
}

// As the core: range check first, then the driver; the core pings after a new timeout.
int Frameworks::watchdog_set_timeout(unsigned int seconds) {
    if (!watchdog_open_ || watchdog_ == nullptr)
        return -VXK_EINVAL;
    if (watchdog_->ops->set_timeout == nullptr)
        return -VXK_ENOTSUPP;
    if (seconds < watchdog_->min_timeout_s ||
        (watchdog_->max_timeout_s != 0 && seconds > watchdog_->max_timeout_s))
        return -VXK_EINVAL;
    int rc = watchdog_->ops->set_timeout(watchdog_, seconds);
    if (rc != 0)
        return rc;
    watchdog_->timeout_s = seconds;
    watchdog_timeout_s_ = seconds;
    return watchdog_->ops->ping(watchdog_);
}

unsigned int Frameworks::watchdog_timeout() const {
    return watchdog_ ? watchdog_timeout_s_ : 0;
}

void Frameworks::watchdog_timeout_changed(vxk_watchdog *wdd) {
    if (!kernel().require_process("watchdog timeout change"))
        return;
    if (watchdog_ != wdd) {
        kernel().violation("watchdog timeout change of a watchdog that is not registered");
        return;
    }
    watchdog_timeout_s_ = wdd->timeout_s;
}

unsigned int Frameworks::watchdog_bootstatus() const {
    return watchdog_ ? watchdog_->bootstatus : 0;
}

int Frameworks::watchdog_close() {
    if (!kernel().require_process("watchdog close"))
        return -VXK_EINVAL;
    if (!watchdog_open_ || watchdog_ == nullptr)
        return -VXK_EINVAL;
    const bool nowayout = watchdog_nowayout();
    int rc = 0;
    if (watchdog_expect_close_ && !nowayout && watchdog_->ops->stop != nullptr)
        rc = watchdog_->ops->stop(watchdog_);
    if (watchdog_expect_close_ && !nowayout && rc == 0)
        watchdog_active_ = false;
    else
        kernel().append_log(
            {kernel().now(), VXK_LOG_ERR, "watchdog: watchdog0: watchdog did not stop!"});
    watchdog_open_ = false;
    watchdog_expect_close_ = false;
    return 0;
}

std::map<std::string, Frameworks::ClassFile> Frameworks::watchdog_files() const {
    std::map<std::string, ClassFile> files;
    files["identity"] = {0444, [this] { return text(std::string(watchdog_->identity) + "\n"); },
                         nullptr};
    files["timeout"] = {0444, [this] { return text(std::to_string(watchdog_timeout_s_) + "\n"); },
                        nullptr};
    files["min_timeout"] = {
        0444, [this] { return text(std::to_string(watchdog_->min_timeout_s) + "\n"); }, nullptr};
    files["max_timeout"] = {
        0444, [this] { return text(std::to_string(watchdog_->max_timeout_s) + "\n"); }, nullptr};
    files["bootstatus"] = {
        0444, [this] { return text(std::to_string(watchdog_->bootstatus) + "\n"); }, nullptr};
    files["state"] = {0444, [this] { return text(watchdog_active_ ? "active\n" : "inactive\n"); },
                      nullptr};
    files["nowayout"] = {0444, [this] { return text(watchdog_nowayout() ? "1\n" : "0\n"); },
                         nullptr};
    return files;
}

} // namespace vxsim

extern "C" {

int vxk_watchdog_register(struct vxk_watchdog *wdd, struct vxk_device *) {
    if (!kernel().require_process("watchdog_register"))
        return -VXK_EINVAL;
    return registration_fails("watchdog") ? -VXK_ENOMEM : frameworks().register_watchdog(wdd);
}

void vxk_watchdog_unregister(struct vxk_watchdog *wdd) {
    frameworks().unregister_watchdog(wdd);
}

void vxk_watchdog_timeout_changed(struct vxk_watchdog *wdd) {
    frameworks().watchdog_timeout_changed(wdd);
}

} // extern "C"
