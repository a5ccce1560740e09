// fw install and fw check: a firmware file checked against the board, then installed.
#include <unistd.h>

#include <vornalux/fw_check.h>
#include <vornalux/fw_input.h>
#include <vornalux/fw_install.h>
#include <vornalux/hex_check.h>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/fw_progress.h"
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {
namespace {

constexpr long kHighestModel = 255; // the tag is one byte

long board_model(const Board &board) {
    try {
        return board.model_number();
    } catch (const CtlError &error) {
        fail(error.what() + std::string("; give the board's model with --model N"));
    }
}

const std::string &file_operand(const ParsedArgs &args, const char *verb) {
    if (args.operands.size() != 1)
        usage_error(std::string("fw ") + verb + " takes one FILE (- for standard input)");
    return args.operands[0];
}

} // namespace

int run_fw_install(const ParsedArgs &args, const Board &files) {
    const std::string &path = file_operand(args, "install");
    HexFile file = read_firmware(path, true);
    std::optional<long> given = args.number("--model", 1, kHighestModel);
    check_model(path, model_tag(path, file, true), given ? *given : board_model(files),
                given.has_value(), true);
    install_with_progress(files, file);
    return kExitOk;
}

int run_fw_check(const ParsedArgs &args, const Board &files) {
    const std::string &path = file_operand(args, "check");
    HexFile file = read_firmware(path, false);
    uint8_t tag = model_tag(path, file, false);
    std::optional<long> model = args.number("--model", 1, kHighestModel);
    bool given = model.has_value();
    if (!model && files.exists({"mcu", "fw_install"}))
        model = board_model(files);
    if (model)
        check_model(path, tag, *model, given, false);
    std::string verdict = model ? "fits model " + std::to_string(*model)
                                : std::string("no board and no --model to check the tag against");
    std::printf("%s: firmware for model %d, %zu records, image of %zu bytes: %s\n",
                shown_name(path).c_str(), tag, file.records.size(), image_size(file),
                verdict.c_str());
    return kExitOk;
}

} // namespace vxctl
