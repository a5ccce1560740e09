// Where the board's files are: the class directory, a device's files, the model parameter.
#pragma once

#include <optional>
#include <string>

namespace vornalux {

constexpr const char *kDefaultRoot = "/sys/class/vornalux";
constexpr const char *kRootVariable = "VORNALUX_ROOT";

// A file named on the command line as DEVICE/FILE.
struct FileName {
    std::string device;
    std::string file;
    std::string text() const { return device + "/" + file; }
};

// DEVICE or DEVICE/FILE, each a plain name (letters, digits, '_', '-', '.'; not "." or "..").
// nullopt when the text is not of that shape.
struct DeviceArg {
    std::string device;
    std::optional<std::string> file;
};
std::optional<DeviceArg> parse_device_arg(const std::string &text);
// DEVICE/FILE, both parts required; a usage error otherwise.
FileName parse_attr_name(const std::string &text);

class BoardRoot {
  public:
    // The option's value if given, else $VORNALUX_ROOT, else the real board's class
    // directory, made absolute and normalised. A simulator's mount point (holding
    // class/vornalux) is taken as well.
    static BoardRoot resolve(const std::optional<std::string> &option);

    const std::string &dir() const { return dir_; }
    std::string path(const FileName &name) const { return dir_ + "/" + name.text(); }
    std::string device_dir(const std::string &device) const { return dir_ + "/" + device; }
    // The driver's model parameter: beside the class directory, as sysfs lays them out
    // (/sys/class/vornalux and /sys/module/vornalux), and so in a simulator's mount.
    std::string model_parameter() const;
    // True when the directory is named as the driver's class directory is (.../class/vornalux).
    bool is_class_directory() const;
    // A simulated board's virtual clock, beside the class directory in its mount.
    std::string board_clock() const;

  private:
    explicit BoardRoot(std::string dir) : dir_(std::move(dir)) {}
    std::string dir_;
};

} // namespace vornalux
