#include "tools/libvornalux/fw_chunks.h"

namespace vornalux {
namespace {

bool sets_base(const HexRecord &r) {
    return r.type == kExtendedSegment || r.type == kExtendedLinear;
}

} // namespace

std::vector<std::string> firmware_chunks(const HexFile &file) {
    std::vector<std::string> chunks;
    std::string current = std::string(kStartLine) + "\n";
    const HexRecord *carried = nullptr; // the extended address record in force, if not 0
    for (const HexRecord &r : file.records) {
        if (&r == &file.records.front() && r.text == kStartLine)
            continue;
        std::string line = r.text + "\n";
        if (current.size() + line.size() > kWriteChunk) {
            chunks.push_back(std::move(current));
            current = carried != nullptr ? carried->text + "\n" : std::string();
        }
        // A base of 0 is where every write starts anyway; at the start of a later write
        // such a record could even be the start line.
        bool redundant = sets_base(r) && r.base() == 0 && current.empty();
        if (!redundant)
            current += line;
        if (sets_base(r))
            carried = r.base() != 0 ? &r : nullptr;
    }
    chunks.push_back(std::move(current));
    return chunks;
}

} // namespace vornalux
