// The settings the MCU firmware keeps: "X<code>?" reads one, "X<code><value>" writes it and
// is echoed. Every value has a fixed-width field; reads answer the stored value right-aligned
// in it and padded with '0'.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>

#include "sim/board/mcu_command_handler.h"

namespace vxsim {

struct McuSettingLayout {
    const char *code;
    int length;                // of a write command and of every answer
    const char *initial_field; // what the firmware holds when it starts
};

class McuSettings : public McuCommandHandler {
  public:
    McuSettings();

    int command_length(std::span<const uint8_t> prefix) const override;
    std::optional<std::vector<uint8_t>> handle(std::span<const uint8_t> command) override;

    // Stores a value as a test or the tool gives it ("30", or a whole field "-0030"); false
    // for an unknown code or a value wider than the field.
    bool set(const std::string &code, const std::string &value);
    // "WH=30", as the tool's --mcu-setting takes it.
    bool set_from_text(const std::string &assignment);
    // The value as last set or written; nullopt for an unknown code.
    std::optional<std::string> get(const std::string &code) const;
    // The field as a read answers it ("00030").
    std::optional<std::string> field(const std::string &code) const;
    int reads(const std::string &code) const;
    int writes(const std::string &code) const;

    static const McuSettingLayout *find(const std::string &code);
    // Every setting the firmware keeps, in the order of its table.
    static std::span<const McuSettingLayout> layouts();
    static int field_width(const McuSettingLayout &layout);

  private:
    struct Entry {
        std::string value;
        int reads = 0;
        int writes = 0;
    };
    // The setting whose code the bytes after 'X' begin with; needs_more when they are a
    // proper prefix of some code.
    const McuSettingLayout *match(std::span<const uint8_t> prefix, bool *needs_more) const;
    std::map<std::string, Entry> values_;
};

} // namespace vxsim
