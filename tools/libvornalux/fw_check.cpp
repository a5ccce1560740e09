#include <vornalux/fw_check.h>

#include <vornalux/fw_input.h>

#include "tools/libvornalux/fail.h"

namespace vornalux {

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

// The bytes of the image the file fills up to its highest address.
size_t image_size(const HexFile &file) {
    uint32_t highest = 0;
    for (uint32_t address = 0; address < kImageSize; ++address)
        if (file.byte_at(address))
            highest = address + 1;
    return highest;
}

} // namespace vornalux
