// fw install: checks a firmware file against the board, then installs it.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/fw_chunks.h"
#include "tools/vornaluxctl/fw_install.h"
#include "tools/vornaluxctl/hex_check.h"
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {
namespace {

constexpr long kHighestModel = 255; // the tag is one byte

std::string read_input(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        refuse("cannot read " + path + ": " + std::strerror(errno) + "; nothing was written");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

HexFile checked(const std::string &path) {
    HexCheck check = check_hex(read_input(path));
    if (!check.file) {
        std::string where = path;
        if (check.problem.line > 0) {
            where += ':';
            where += std::to_string(check.problem.line);
        }
        refuse(where + ": " + check.problem.what + "; nothing was written");
    }
    return std::move(*check.file);
}

long board_model(const ParsedArgs &args, const AttrFiles &files) {
    if (std::optional<long> model = args.number("--model", 1, kHighestModel))
        return *model;
    std::string text;
    try {
        text = files.read_model();
    } catch (const CtlError &error) {
        fail(error.message + "; give the board's model with --model N");
    }
    long model = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), model);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        fail("the driver's model_num reads '" + text +
             "', not a model number; give it with "
             "--model N");
    return model;
}

void check_model(const std::string &path, const HexFile &file, long model, bool given) {
    std::optional<uint8_t> tag = file.byte_at(kModelTagAddress);
    if (!tag)
        refuse(path + ": no model tag (the file puts no byte at address " +
               std::to_string(kModelTagAddress) + "); nothing was written");
    if (*tag != model)
        refuse(path + " is for model " + std::to_string(*tag) +
               (given ? ", not the model given, " : ", this board is model ") +
               std::to_string(model) + "; nothing was written");
}

} // namespace

int run_fw(const ParsedArgs &args, const AttrFiles &files) {
    if (args.operands.empty() || args.operands[0] != "install")
        usage_error("expected: fw install [--model N] FILE.hex");
    if (args.operands.size() != 2)
        usage_error("fw install takes one FILE.hex");
    const std::string &path = args.operands[1];
    HexFile file = checked(path);
    check_model(path, file, board_model(args, files), args.has("--model"));
    bool terminal = isatty(STDOUT_FILENO) == 1;
    ProgressDisplay display(stdout, terminal);
    install_firmware(files, firmware_chunks(file), display);
    if (terminal)
        std::printf("firmware installed\n");
    return kExitOk;
}

} // namespace vxctl
