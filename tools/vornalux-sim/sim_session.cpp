#include "tools/vornalux-sim/sim_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/board/sim_atecc.h"
#include "sim/board/sim_mcu.h"
#include "sim/board/vcd.h"

namespace vxtool {

vxsim::BoardConfig board_config(const SimOptions &options) {
    vxsim::BoardConfig config;
    config.board_model = options.board_model();
    config.pi_model = options.pi_model;
    config.with_mcu = !options.no_mcu;
    config.with_atecc = !options.no_atecc;
    return config;
}

std::vector<std::string> module_arguments(const SimOptions &options) {
    std::vector<std::string> args;
    if (options.model)
        args.push_back("model_num=" + std::to_string(*options.model));
    if (options.fallback)
        args.push_back("model_num_fallback=" + std::to_string(*options.fallback));
    return args;
}

SimSession::SimSession(const SimOptions &options) : options_(options) {}

SimSession::~SimSession() {
    shutdown();
}

// Settings of the board's peers that the board's own configuration does not carry.
void SimSession::configure_peers() {
    if (options_.atecc_serial && board_->atecc() != nullptr)
        board_->atecc()->serial = *options_.atecc_serial;
    vxsim::SimMcu *mcu = board_->mcu();
    if (mcu == nullptr)
        return;
    if (options_.mcu_fw)
        mcu->identity().set_version(*options_.mcu_fw);
    if (options_.mcu_model)
        mcu->set_board_model(*options_.mcu_model);
    for (const std::string &setting : options_.mcu_settings)
        mcu->settings().set_from_text(setting);
}

std::string SimSession::open_trace() {
    if (!options_.trace)
        return {};
    trace_.open(*options_.trace, std::ios::out | std::ios::trunc);
    if (!trace_)
        return "cannot write the trace " + *options_.trace + ": " + std::strerror(errno);
    return {};
}

int SimSession::boot() {
    kernel().echo_log = options_.verbose;
    board_ = std::make_unique<vxsim::Board>(board_config(options_));
    configure_peers();
    kernel().insmod(vornalux_module, module_arguments(options_));
    loaded_ = true;
    return kernel().last_probe_result();
}

void SimSession::start_clock() {
    kernel().start_paced(options_.speed);
}

bool SimSession::shutdown() {
    if (!loaded_)
        return true;
    kernel().rmmod();
    loaded_ = false;
    kernel().stop_paced();
    if (trace_.is_open() && !vxsim::write_board_trace(trace_, *board_, kTraceTick)) {
        std::fprintf(stderr, "vornalux-sim: cannot write the trace %s\n", options_.trace->c_str());
        return false;
    }
    return true;
}

std::vector<ControlFile> SimSession::controls() {
    std::vector<ControlFile> files = line_controls(*board_);
    files.push_back(clock_control());
    if (board_->mcu() != nullptr && board_->boot_loader() != nullptr) {
        std::vector<ControlFile> mcu = mcu_controls(*board_->mcu(), *board_->boot_loader());
        files.insert(files.end(), mcu.begin(), mcu.end());
    }
    return files;
}

} // namespace vxtool
