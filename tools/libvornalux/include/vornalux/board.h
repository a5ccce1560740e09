// A board: its devices and files, read and written with the driver's rules, every failure a
// vornalux::Error whose message names the file and says what its error number means there.
//
// Thread safety: a Board holds only its directory's name, so one may be used from several
// threads at once; each call opens the files it needs. What the board does with two writers
// at once is the driver's (it serialises its MCU link and answers EBUSY while it is held).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vornalux/board_root.h>
#include <vornalux/error.h>
#include <vornalux/file_io.h>

namespace vornalux {

struct FileEntry {
    std::string name;
    bool readable = false;
    bool writable = false;
    std::string access() const; // "r", "w", "rw" or "-"
};

enum class Access;

// The pulse trains of led/blink and buzzer/beep: the driver sleeps through the whole train
// inside the write, where it cannot be interrupted, so a mistyped number would hold the
// file for days (the whole train: kMaxTrainMs, value_rules.h).
constexpr long kMaxPulseMs = 60000;
constexpr long kMaxPulses = 1000;

struct Pulse {
    long on_ms = 200;
    long off_ms = 200;
    long count = 1;
};

// The board's identity as the driver gives it; serial_num only where the board carries a
// secure element.
struct Identity {
    std::string model;
    std::string fw_version;
    std::optional<std::string> serial_num;
};

class Board {
  public:
    explicit Board(BoardRoot root) : root_(std::move(root)) {}
    // The board at root (a class directory or a vornalux-sim mount point), else at
    // $VORNALUX_ROOT, else the real board's /sys/class/vornalux; not checked yet.
    explicit Board(const std::optional<std::string> &root = std::nullopt)
        : root_(BoardRoot::resolve(root)) {}
    // The same, checked to be a board with devices (require_board).
    static Board open(const std::optional<std::string> &root = std::nullopt);
    const BoardRoot &root() const { return root_; }

    std::vector<std::string> devices() const; // sorted
    // The attribute files of a device, sorted; the kernel's own entries (uevent, power/,
    // subsystem ...) are left out.
    std::vector<FileEntry> files(const std::string &device) const;
    bool exists(const FileName &name) const;
    // Fails, saying what was expected, when the root is not the driver's class directory
    // with at least one device in it.
    void require_board() const;
    // The device's name when the board has it; fails with the closest name otherwise.
    std::string require_device(const std::string &device) const;
    // The driver's model_num parameter, which holds the detected model as well.
    std::string read_model() const;

    std::string read(const FileName &name) const; // the value
    void write(const FileName &name, std::string_view text) const;
    // Opened for a watch or a progress poll, checked like a read.
    UniqueFd open_for_read(const FileName &name) const;
    UniqueFd open_for_write(const FileName &name) const;
    // The message for a failed write, with what the file takes when it refused the value.
    std::string write_error(const FileName &name, int error) const;

    // By name, "DEVICE/FILE": a value read; a value checked (value_rules.h) and written.
    std::string get(const std::string &name) const;
    void set(const std::string &name, const std::string &value) const;
    // Lines: "DEVICE/FILE" of a line file, or a device alone for its usual line (led, relay,
    // usb1 ...; a USB port is switched on by writing 0 to its "disabled" file). toggle is
    // one write: the driver reads the line and drives the other level.
    void on(const std::string &target) const;
    void off(const std::string &target) const;
    void toggle(const std::string &target) const;
    // A pulse train on led or buzzer; the driver runs it within the write, so this returns
    // when the train has ended.
    void blink(const std::string &device, const Pulse &pulse = {}) const;
    Identity identity() const;
    // The driver's model_num as a number.
    long model_number() const;

  private:
    // Fails with ENOENT, or EACCES when the mode has no bit for the access (sysfs refuses
    // such opens even to root; a plain directory tree would not).
    void check(const FileName &name, Access access) const;
    UniqueFd open(const FileName &name, Access access) const;

    BoardRoot root_;
};

} // namespace vornalux
