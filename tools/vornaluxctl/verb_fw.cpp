// fw install and fw check: a firmware file checked against the board, then installed.
#include <unistd.h>

#include <charconv>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/fw_chunks.h"
#include "tools/vornaluxctl/fw_input.h"
#include "tools/vornaluxctl/fw_install.h"
#include "tools/vornaluxctl/hex_check.h"
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {
namespace {

constexpr long kHighestModel = 255; // the tag is one byte

long board_model(const AttrFiles &files) {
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

uint8_t model_tag(const std::string &path, const HexFile &file, bool installing) {
    std::optional<uint8_t> tag = file.byte_at(kModelTagAddress);
    if (!tag)
        refuse(shown_name(path) + ": no model tag (the file puts no byte at address " +
               address_text(kModelTagAddress) + ")" + refusal_end(installing));
    return *tag;
}

void check_model(const std::string &path, uint8_t tag, long model, bool given, bool installing) {
    if (tag != model)
        refuse(shown_name(path) + " is for model " + std::to_string(tag) +
               (given ? ", not the model given, " : ", this board is model ") +
               std::to_string(model) + refusal_end(installing));
}

const std::string &file_operand(const ParsedArgs &args, const char *verb) {
    if (args.operands.size() != 1)
        usage_error(std::string("fw ") + verb + " takes one FILE (- for standard input)");
    return args.operands[0];
}

// The bytes of the image the file fills up to its highest address.
size_t image_size(const HexFile &file) {
    uint32_t highest = 0;
    for (uint32_t address = 0; address < kImageSize; ++address)
        if (file.byte_at(address))
            highest = address + 1;
    return highest;
}

} // namespace

int run_fw_install(const ParsedArgs &args, const AttrFiles &files) {
    const std::string &path = file_operand(args, "install");
    HexFile file = read_firmware(path, true);
    std::optional<long> given = args.number("--model", 1, kHighestModel);
    check_model(path, model_tag(path, file, true), given ? *given : board_model(files),
                given.has_value(), true);
    ProgressDisplay display(stdout, isatty(STDOUT_FILENO) == 1);
    install_firmware(files, firmware_chunks(file), display, image_size(file));
    return kExitOk;
}

int run_fw_check(const ParsedArgs &args, const AttrFiles &files) {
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
