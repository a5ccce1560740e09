// Platform and I2C drivers: the boundary's registrations and transfers, and the simulated
// kernel's binding of them to the board's platform device and its declared I2C clients.
#include <cstring>

#include "sim/kernel/boundary.h"

using vxsim::impl;
using vxsim::boundary::kernel;

namespace vxsim {

bool Kernel::Impl::driver_matches(const vxk_platform_driver *driver) const {
    if (!k.dt_board_node || driver == nullptr || driver->compatible == nullptr)
        return false;
    for (const char *const *c = driver->compatible; *c != nullptr; ++c)
        if (std::strcmp(*c, "zentrovia,vornalux") == 0)
            return true;
    return false;
}

void Kernel::Impl::probe_board() {
    VXSIM_CHECK(k.in_process());
    board_device.dev.name = "vornalux";
    k.last_probe_ = platform_driver->probe(reinterpret_cast<vxk_platform_device *>(&board_device));
    k.bound_ = k.last_probe_ == 0;
}

void Kernel::Impl::remove_board() {
    VXSIM_CHECK(k.in_process());
    if (!k.bound_)
        return;
    if (platform_driver->remove != nullptr)
        platform_driver->remove(reinterpret_cast<vxk_platform_device *>(&board_device));
    k.bound_ = false;
}

void Kernel::unbind() {
    run_process("unbind", [&] { impl_->remove_board(); });
}

int Kernel::bind() {
    if (impl_->platform_driver == nullptr || bound_)
        return -VXK_ENODEV;
    run_process("bind", [&] { impl_->probe_board(); });
    return last_probe_;
}

int Kernel::probe_second_board() {
    if (impl_->platform_driver == nullptr)
        return -VXK_ENODEV;
    int rc = 0;
    run_process("probe second board", [&] {
        impl_->second_board_device.dev.name = "vornalux.1";
        rc = impl_->platform_driver->probe(
            reinterpret_cast<vxk_platform_device *>(&impl_->second_board_device));
    });
    return rc;
}

void Kernel::i2c_declare(const I2cClientDecl &client) {
    auto c = std::make_unique<SimI2cClient>();
    c->decl = client;
    impl_->i2c_clients.push_back(std::move(c));
}

int Kernel::i2c_registrations() const {
    return impl_->i2c_registrations;
}

void Kernel::i2c_clear() {
    impl_->i2c_clients.clear();
}

} // namespace vxsim

extern "C" {

int vxk_platform_driver_register(const struct vxk_platform_driver *driver) {
    if (!kernel().require_process("platform_driver_register"))
        return -VXK_EINVAL;
    impl().platform_driver = driver;
    if (impl().driver_matches(driver))
        impl().probe_board();
    return 0;
}

void vxk_platform_driver_unregister(const struct vxk_platform_driver *driver) {
    if (impl().platform_driver != driver) {
        kernel().violation("platform_driver_unregister of a driver that is not registered");
        return;
    }
    impl().remove_board();
    impl().platform_driver = nullptr;
}

struct vxk_device *vxk_platform_device_dev(struct vxk_platform_device *pdev) {
    return reinterpret_cast<vxk_device *>(&reinterpret_cast<vxsim::SimPlatformDevice *>(pdev)->dev);
}

static bool i2c_matches(const vxk_i2c_driver *driver, const vxsim::I2cClientDecl &decl) {
    for (const char *const *c = driver->compatible; c && *c; ++c)
        if (!decl.compatible.empty() && decl.compatible == *c)
            return true;
    for (const char *const *id = driver->ids; id && *id; ++id)
        if (!decl.id.empty() && decl.id == *id)
            return true;
    return false;
}

int vxk_i2c_register_driver(const struct vxk_i2c_driver *driver) {
    if (!kernel().require_process("i2c_register_driver"))
        return -VXK_EINVAL;
    if (kernel().faults.i2c_register)
        return -VXK_ENOMEM;
    ++impl().i2c_drivers;
    ++impl().i2c_registrations;
    for (auto &client : impl().i2c_clients) {
        if (client->bound || !i2c_matches(driver, client->decl))
            continue;
        if (driver->probe(reinterpret_cast<vxk_i2c_client *>(client.get())) == 0)
            client->bound = driver;
    }
    return 0;
}

void vxk_i2c_del_driver(const struct vxk_i2c_driver *driver) {
    if (impl().i2c_drivers <= 0) {
        kernel().violation("i2c_del_driver without a registered driver");
        return;
    }
    --impl().i2c_drivers;
    for (auto &client : impl().i2c_clients)
        if (client->bound == driver)
            client->bound = nullptr;
}

int vxk_i2c_transfer_buffer_flags(struct vxk_i2c_client *client, uint8_t *buf, int count,
                                  uint16_t flags) {
    auto *c = reinterpret_cast<vxsim::SimI2cClient *>(client);
    bool is_read = (flags & VXK_I2C_M_RD) != 0;
    int result = -VXK_ENODEV;
    if (c->decl.device != nullptr)
        result = is_read ? c->decl.device->read(buf, count) : c->decl.device->write(buf, count);
    kernel().append_i2c({kernel().now(), c->decl.address, is_read, count, result});
    return result;
}

} // extern "C"
