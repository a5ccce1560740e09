// Installing checked firmware: the writes into mcu/fw_install run on a thread of the
// library's while the calling thread follows mcu/fw_install_progress and reports.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <vornalux/board.h>
#include <vornalux/hex_check.h>

namespace vornalux {

// What an install tells its caller, each on the calling thread.
struct InstallEvents {
    std::function<void(int percent)> progress; // the driver's progress, at each change
    std::function<void(const std::string &text)> note; // a remark, one line
    // Called about every 200 ms while the install runs: a place to look for a stop.
    std::function<void()> waiting;
};

// Asks a running install to stop; cancel() may be called from any thread (not from a
// signal handler). Before the last write, which runs the flashing, the install stops and
// fails with "interrupted before the flashing began; the MCU firmware is unchanged"; during
// it the request is answered with a note and the flashing goes on to its end, since the MCU
// would be left without firmware.
class InstallControl {
  public:
    void cancel() { requests_.fetch_add(1); }
    unsigned requests() const { return requests_.load(); }

  private:
    std::atomic<unsigned> requests_{0};
};

// Installs the file, whose model tag the caller has checked (fw_check.h): every write in
// order; the last one, holding the end-of-file record, runs the whole
// flashing in the driver. Refused at once, before any write, while another process of this
// library installs on the same board; a progress read the board leaves unanswered for
// seconds is noted with its likely cause. Fails with the driver's error after the last
// progress the driver reached has been reported. The library's threads take no SIGINT or
// SIGTERM (a signal cannot end a write to an attribute file early anyway).
void install_firmware(const Board &board, const HexFile &file, const InstallEvents &events,
                      InstallControl *control = nullptr);

} // namespace vornalux
