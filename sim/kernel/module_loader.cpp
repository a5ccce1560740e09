// Module loading, the board's platform device, I2C clients, the kernel log and accounting.
#include <cstdio>
#include <cstring>

#include "sim/kernel/frameworks.h"
#include "sim/kernel/kernel_impl.h"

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
    VXK_ASSERT(k.in_process());
    board_device.dev.name = "vornalux";
    k.last_probe_ = platform_driver->probe(reinterpret_cast<vxk_platform_device *>(&board_device));
    k.bound_ = k.last_probe_ == 0;
}

void Kernel::Impl::remove_board() {
    VXK_ASSERT(k.in_process());
    if (!k.bound_)
        return;
    if (platform_driver->remove != nullptr)
        platform_driver->remove(reinterpret_cast<vxk_platform_device *>(&board_device));
    k.bound_ = false;
}

int Kernel::insmod(const vxk_module &module, const std::vector<std::string> &params) {
    if (impl_->module_was_loaded)
        violation("the module was loaded twice in one process: its state is not reset "
                  "(run each test in its own process)");
    impl_->module_was_loaded = true;
    impl_->module = &module;
    for (const std::string &p : params) {
        size_t eq = p.find('=');
        bool known = false;
        for (const vxk_module_param *mp = module.params; mp && mp->name; ++mp) {
            if (eq != std::string::npos && p.compare(0, eq, mp->name) == 0 &&
                std::strlen(mp->name) == eq) {
                *mp->value = std::stoi(p.substr(eq + 1));
                known = true;
            }
        }
        if (!known)
            violation("unknown module parameter " + p);
    }
    int rc = 0;
    run_process("insmod", [&] { rc = module.init(); });
    if (rc != 0)
        impl_->module = nullptr;
    return rc;
}

void Kernel::rmmod() {
    if (impl_->module == nullptr)
        return;
    run_process("rmmod", [&] { impl_->module->exit(); });
    impl_->module = nullptr;
}

std::map<std::string, int> Kernel::module_params() const {
    std::map<std::string, int> values;
    if (impl_->module)
        for (const vxk_module_param *mp = impl_->module->params; mp && mp->name; ++mp)
            values[mp->name] = *mp->value;
    return values;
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

std::string Kernel::dmesg() const {
    std::string out;
    char stamp[32];
    for (const LogLine &l : log_) {
        std::snprintf(stamp, sizeof stamp, "[%5lld.%06lld] ",
                      static_cast<long long>(l.time / kSecond),
                      static_cast<long long>((l.time % kSecond) / 1000));
        out += stamp + l.text + "\n";
    }
    return out;
}

void Kernel::append_log(LogLine line) {
    if (echo_log)
        std::fprintf(stderr, "[%5lld.%06lld] %s\n", static_cast<long long>(line.time / kSecond),
                     static_cast<long long>((line.time % kSecond) / 1000), line.text.c_str());
    log_.push_back(std::move(line));
}

bool Kernel::log_contains(std::string_view text) const {
    for (const LogLine &l : log_)
        if (l.text.find(text) != std::string::npos)
            return true;
    return false;
}

Resources Kernel::resources() const {
    Resources r;
    for (const auto &[number, l] : impl_->lines)
        r.lines += l.requested ? 1 : 0;
    r.irqs = static_cast<int>(impl_->irqs.size());
    for (const auto &[t, timer] : impl_->timers)
        r.armed_timers += timer.armed ? 1 : 0;
    for (const auto &cls : impl_->classes)
        r.classes += cls->live ? 1 : 0;
    for (const auto &dev : impl_->devices) {
        r.devices += dev->live ? 1 : 0;
        r.files += dev->live ? static_cast<int>(dev->files.size()) : 0;
    }
    for (const auto &node : impl_->nodes)
        r.node_refs += node->refs;
    r.i2c_drivers = impl_->i2c_drivers;
    r.open_files = static_cast<int>(impl_->open_files.size());
    r.framework_objects = Frameworks::instance().live_objects();
    return r;
}

} // namespace vxsim
