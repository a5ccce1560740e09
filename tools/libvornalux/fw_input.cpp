#include <vornalux/fw_input.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "tools/libvornalux/fail.h"

namespace vornalux {
namespace {

constexpr size_t kNamesShown = 3;

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "; it holds a.hex and b.hex", naming the HEX files a directory holds, or nothing.
std::string hex_files_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (ends_with(e->d_name, ".hex") || ends_with(e->d_name, ".ihex"))
                names.emplace_back(e->d_name);
        closedir(d);
    }
    if (names.empty())
        return {};
    std::sort(names.begin(), names.end());
    std::string text = "; it holds " + names[0];
    size_t shown = std::min(names.size(), kNamesShown);
    for (size_t i = 1; i < shown; ++i)
        text += (i + 1 == shown && shown == names.size() ? " and " : ", ") + names[i];
    if (names.size() > shown)
        text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// The converted file's name: the S-record file's with .hex for its extension, unless that
// names a file already there.
std::string hex_name_for(const std::string &path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('/');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? path.substr(0, dot)
                           : path;
    struct stat st {};
    return stem + (stat((stem + ".hex").c_str(), &st) == 0 ? "-converted.hex" : ".hex");
}

std::string conversion_hint(const std::string &path) {
    std::string in = path == "-" ? "FILE" : path;
    std::string out = path == "-" ? "FILE.hex" : hex_name_for(path);
    return "; convert it first: objcopy -I srec -O ihex " + in + " " + out;
}

std::string read_input(const std::string &path, bool installing) {
    std::ostringstream text;
    if (path == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        refuse(path + " is a directory, not a firmware file" + hex_files_in(path) +
               refusal_end(installing));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        refuse("cannot read " + path + ": " + std::strerror(errno) + refusal_end(installing));
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string refusal_end(bool installing) {
    return installing ? "; nothing was written" : "";
}

std::string shown_name(const std::string &path) {
    return path == "-" ? std::string("standard input") : path;
}

HexFile read_firmware(const std::string &path, bool installing) {
    HexCheck check = check_hex(read_input(path, installing));
    if (check.file)
        return std::move(*check.file);
    std::string where = shown_name(path);
    // Appended: gcc 12 at -O3 warns (-Wrestrict, falsely) on ":" + std::to_string(...).
    if (check.problem.line > 0) {
        where += ':';
        where += std::to_string(check.problem.line);
    }
    refuse(where + ": " + check.problem.what +
           (check.problem.srecord ? conversion_hint(path) : std::string()) +
           refusal_end(installing));
}

} // namespace vornalux
