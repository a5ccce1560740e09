// A board's file tree made of plain files in a temporary directory, laid out as sysfs lays
// out the driver's (class/vornalux/<device>/<file>, module/vornalux/parameters/model_num).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ctltest {

namespace fs = std::filesystem;

inline std::string make_temp_dir(const char *prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

class FakeBoard {
  public:
    FakeBoard() : top_(make_temp_dir("ctl-board-")) {}
    ~FakeBoard() {
        std::error_code ignored;
        fs::remove_all(top_, ignored);
    }
    FakeBoard(const FakeBoard &) = delete;
    FakeBoard &operator=(const FakeBoard &) = delete;

    // Where a simulator would be mounted.
    const std::string &top() const { return top_; }
    std::string root() const { return top_ + "/class/vornalux"; }
    std::string path(const std::string &device_file) const { return root() + "/" + device_file; }

    // An attribute file with its content and mode (0660 read-write, 0440 read-only, 0220
    // write-only, as the driver creates them).
    void file(const std::string &device_file, const std::string &content, int mode = 0660) {
        std::string p = path(device_file);
        fs::create_directories(fs::path(p).parent_path());
        write_file(p, content);
        chmod(p.c_str(), static_cast<mode_t>(mode));
    }
    std::string content(const std::string &device_file) const {
        return read_file(path(device_file));
    }
    void model(int number) {
        std::string dir = top_ + "/module/vornalux/parameters";
        fs::create_directories(dir);
        write_file(dir + "/model_num", std::to_string(number) + "\n");
    }

  private:
    std::string top_;
};

} // namespace ctltest
