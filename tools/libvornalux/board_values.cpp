// A board's values by name, and its identity.
#include <charconv>

#include <vornalux/board.h>
#include <vornalux/value_rules.h>

#include "tools/libvornalux/fail.h"

namespace vornalux {

Board Board::open(const std::optional<std::string> &root) {
    Board board(root);
    board.require_board();
    return board;
}

std::string Board::get(const std::string &name) const {
    return read(parse_attr_name(name));
}

void Board::set(const std::string &name, const std::string &value) const {
    FileName file = parse_attr_name(name);
    if (value.find('\n') != std::string::npos)
        usage_error("a value is one line");
    check_value(file, value);
    write(file, value + "\n");
}

Identity Board::identity() const {
    Identity identity{read_model(), read({"mcu", "fw_version"}), std::nullopt};
    if (FileName serial{"sec_elem", "serial_num"}; exists(serial))
        identity.serial_num = read(serial);
    return identity;
}

long Board::model_number() const {
    std::string text = read_model();
    long model = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), model);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        fail("the driver's model_num reads '" + text + "', not a model number");
    return model;
}

} // namespace vornalux
