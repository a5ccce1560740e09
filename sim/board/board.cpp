#include "sim/board/board.h"

#include <algorithm>

#include "sim/board/sim_atecc.h"
#include "sim/board/sim_mcu.h"

namespace vxsim {

constexpr int kAteccAddress = 0x60;

namespace {

bool omitted(const BoardConfig &config, const BoardLine &line) {
    const auto &omit = config.omit_lines;
    return std::find(omit.begin(), omit.end(), line.con_id) != omit.end();
}

// Every plan names a line after its GPIO number, so a line of another plan never renames
// one of this board's.
void declare_other_plans(Kernel &k, const BoardConfig &config) {
    for (int model = 1; model <= kHighestBoardModel; ++model)
        for (const BoardLine &l : board_lines(model))
            if (!omitted(config, l))
                k.dt_declare_line(l.con_id, l.gpio);
}

} // namespace

Board::Board(BoardConfig config) : config_(std::move(config)) {
    Kernel &k = kernel();
    k.dt_clear_lines();
    k.i2c_clear();
    for (const BoardLine &l : board_lines(config_.board_model)) {
        if (omitted(config_, l))
            continue;
        lines_.push_back(l);
        k.dt_declare_line(l.con_id, l.gpio);
    }
    if (config_.declare_every_plan)
        declare_other_plans(k, config_);
    // The MCU's transmit output idles high; every other input starts low.
    if (int rx = gpio_of("soft_serial_rx"); rx >= 0)
        k.set_input_level(rx, 1);
    if (config_.pi_model_missing)
        k.pi_model_text.reset();
    else
        k.pi_model_text = config_.pi_model.value_or(default_pi_model(config_.board_model));
    int tx = gpio_of("soft_serial_tx");
    int rx = gpio_of("soft_serial_rx");
    if (config_.with_mcu && tx >= 0 && rx >= 0) {
        mcu_ = std::make_unique<SimMcu>(tx, rx);
        mcu_->set_board_model(config_.board_model);
        boot_loader_ = std::make_unique<BootLoader>();
        mcu_->add_handler(boot_loader_.get());
    }
    if (config_.with_atecc && config_.board_model > 4) {
        atecc_ = std::make_unique<SimAtecc>();
        k.i2c_declare({"zentrovia,atecc", "", kAteccAddress, atecc_.get()});
    }
    set_faults(config_.faults);
}

void Board::set_faults(const BoardFaults &faults) {
    faults_ = faults;
    Kernel &k = kernel();
    k.faults = faults.kernel;
    if (faults.late_timers.rate > 0) {
        LateTimers rule = faults.late_timers;
        rule.seed = part_seed(faults.seed, FaultPart::kKernel);
        k.faults.timer_lateness = late_timers(rule);
    }
    if (mcu_) {
        mcu_->faults() = faults.mcu;
        mcu_->wire_faults() = faults.wire;
        mcu_->seed_streams(part_seed(faults.seed, FaultPart::kMcu),
                           part_seed(faults.seed, FaultPart::kWire));
        // Spikes laid over a reply must give the line back the reply's level.
        if (faults.wire.kind == WireFault::kGlitch)
            mcu_->config().transmitter = McuTransmitter::kPlanned;
    }
    if (boot_loader_) {
        boot_loader_->options = faults.boot_loader;
        boot_loader_->seed_stream(part_seed(faults.seed, FaultPart::kBootLoader));
    }
    if (atecc_)
        atecc_->faults = faults.atecc;
}

Board::~Board() {
    kernel().i2c_clear();
}

int Board::gpio_of(const std::string &function) const {
    for (const BoardLine &l : lines_)
        if (l.function == function)
            return l.gpio;
    return -1;
}

Line &Board::line(const std::string &function) {
    int gpio = gpio_of(function);
    VXSIM_CHECK(gpio >= 0);
    return kernel().line(gpio);
}

void Board::set_input(const std::string &function, int level) {
    int gpio = gpio_of(function);
    VXSIM_CHECK(gpio >= 0);
    kernel().set_input_level(gpio, level);
}

// A contact that settles at final_level after `bounces` short reversals, one `interval`
// apart, starting now.
void Board::bounce(const std::string &function, int final_level, int bounces,
                   Nanoseconds interval) {
    int gpio = gpio_of(function);
    VXSIM_CHECK(gpio >= 0);
    Kernel &k = kernel();
    int level = final_level;
    k.set_input_level(gpio, level);
    for (int i = 1; i <= 2 * bounces; ++i) {
        int next = (i % 2 == 1) ? !final_level : final_level;
        k.schedule_in(interval * i,
                      [gpio, next] { Kernel::instance().set_input_level(gpio, next); });
    }
    (void)level;
}

} // namespace vxsim
