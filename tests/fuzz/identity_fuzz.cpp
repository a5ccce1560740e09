// Model detection: arbitrary identity answers to "XFW?" and arbitrary Pi model texts, each
// input one probe with detection and one remove.
//
// Input: a byte picks the Pi's model text (an SO-DIMM module's, a standard Pi's, none, or
// text from the input) and the fallback; one the answer's delay; then the answer's length
// and bytes; the rest is the model text when the input gives it. The board is a model 7,
// whose MCU lines are the candidate 7 lines: no other candidate can be answered.
#include <cstdint>
#include <cstring>

#include "tests/fuzz/harness.h"
#include "sim/board/sim_mcu.h"
#include "tests/host/hardening/oracles.h"

namespace {

using vxsim::kMillisecond;
using vxsim::kSecond;

constexpr size_t kMaxAnswer = 20; // all on the wire within the 300 ms of an attempt
constexpr int kIdentityReplyLen = 9;

struct World {
    fuzz::Setup setup;
    vxsim::SimMcu *mcu = nullptr;
    std::string answer;
};

int *parameter(const char *name) {
    for (const vxk_module_param *p = vornalux_module.params; p && p->name; ++p)
        if (std::strcmp(p->name, name) == 0)
            return p->value;
    fuzz::fail(std::string("no module parameter ") + name);
}

World &world() {
    return fuzz::wire_world<World>(
        [](World &w, const std::vector<uint8_t> &, std::optional<std::vector<uint8_t>>) {
            return std::optional(std::vector<uint8_t>(w.answer.begin(), w.answer.end()));
        });
}

// The number the kernel's simple_strtol reads at `at`: an optional '-' and decimal digits.
long read_number(const std::string &text, size_t *at, bool *too_long) {
    size_t i = *at;
    const bool negative = i < text.size() && text[i] == '-';
    i += negative ? 1 : 0;
    long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        value = value * 10 + (text[i] - '0') * (digits < 9 ? 1 : 0);
    *too_long |= digits > 9;
    *at = i;
    return negative ? -value : value;
}

// The model an answer identifies on candidate 7, read as the driver's rules say; nullopt
// when the candidate is rejected. `complete`: the exchange saw exactly 9 bytes.
std::optional<int> identified(const std::string &answer, bool complete, bool *unsure) {
    if (!complete && answer.size() <= 5)
        return std::nullopt;
    // The text is the bytes received and the 0 written after them; a field that would
    // begin past them is empty.
    const std::string text = answer + '\0';
    size_t at = 3;
    const long major = at < answer.size() ? read_number(text, &at, unsure) : 0;
    at = std::min(at + 1, answer.size());
    if (at < answer.size())
        read_number(text, &at, unsure);
    if (major <= 3)
        return std::nullopt; // only a model 4 board may carry an old firmware
    at = std::min(at + 1, answer.size());
    if (at >= answer.size())
        return std::nullopt;
    bool negative = false;
    auto magnitude = hardening::strict_decimal(text.substr(at), true, 1ULL << 31, &negative);
    if (!magnitude || (!negative && *magnitude > 0x7FFFFFFF))
        return std::nullopt;
    return negative ? static_cast<int>(-static_cast<long long>(*magnitude))
                    : static_cast<int>(*magnitude);
}

bool names_compute_module(const std::optional<std::string> &text) {
    if (!text || text->size() < 28)
        return false;
    const std::string read = text->substr(0, 28);
    return std::strstr(read.c_str(), "Compute Module") != nullptr;
}

// Models 7 and 9 use GPIO 30-39: of the Raspberry Pis only the SO-DIMM modules bring them
// out; a text that is no Raspberry Pi's restricts nothing.
bool brings_out_gpio_30_to_39(const std::optional<std::string> &text) {
    if (!text || text->rfind("Raspberry Pi", 0) != 0)
        return true;
    for (const char *module : {"Raspberry Pi Compute Module 3", "Raspberry Pi Compute Module 4S",
                               "Raspberry Pi Compute Module Rev"})
        if (text->rfind(module, 0) == 0)
            return true;
    return false;
}

void check_probe(int rc, const std::optional<std::string> &pi_text, int fallback, bool *unsure) {
    std::vector<std::optional<int>> allowed;
    const bool carried = brings_out_gpio_30_to_39(pi_text);
    if (names_compute_module(pi_text) && carried) {
        const std::string &a = world().answer;
        // An attempt closes at the first poll that finds 9 bytes or more; the rest of a
        // longer answer then spills into the next attempt, whose bytes the rules do not fix.
        *unsure |= a.size() > kIdentityReplyLen;
        if (a.size() >= kIdentityReplyLen)
            allowed.push_back(identified(a.substr(0, kIdentityReplyLen), true, unsure));
        if (a.size() != kIdentityReplyLen)
            allowed.push_back(identified(a, false, unsure));
    }
    const int model = *parameter("model_num");
    if (rc != 0) {
        // A kernel error code, and never -1, which the kernel would report as EPERM.
        FUZZ_CHECK(rc < -1 && rc > -4096, "a failed probe returned " + std::to_string(rc));
        FUZZ_CHECK(fuzz::kernel().resources() == vxsim::Resources{},
                   "a failed probe left something behind");
        // Whichever way the driver took the answer, it named a board of this wiring.
        bool surely_this_board = !allowed.empty() && !*unsure;
        for (const auto &m : allowed)
            surely_this_board &= m && (*m == 7 || *m == 9);
        FUZZ_CHECK(!surely_this_board, "a probe failed on the model the answer gave");
        return;
    }
    FUZZ_CHECK(carried, "a model 7 board was bound on a Pi without its lines");
    if (*unsure)
        return;
    bool explained = false;
    for (const auto &m : allowed)
        explained |= m && *m == model;
    bool detected_nothing = true;
    for (const auto &m : allowed)
        detected_nothing &= !m;
    explained |= detected_nothing && fallback > 0 && model == fallback;
    FUZZ_CHECK(explained, "the probe settled on model " + std::to_string(model));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = world();
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    w.mcu->config().turnaround = 1 * kMillisecond + (input.byte() % 32) * kMillisecond;
    w.answer = input.bytes(input.byte() % (kMaxAnswer + 1));
    std::optional<std::string> pi_text;
    switch (choice % 4) {
    case 0:
        pi_text = "Raspberry Pi Compute Module 3 Plus Rev 1.0";
        break;
    case 1:
        pi_text = "Raspberry Pi 4 Model B Rev 1.5";
        break;
    case 2:
        break; // the file cannot be opened
    default:
        pi_text = input.rest();
        break;
    }
    const int fallback = (choice / 4) % 2 ? 7 : -1;

    fuzz::kernel().unbind();
    FUZZ_CHECK(fuzz::kernel().resources() == vxsim::Resources{}, "remove left something behind");
    fuzz::kernel().pi_model_text = pi_text;
    // As a fresh load with these parameters would have them: a probe of the same load
    // would otherwise take the model the previous probe resolved.
    *parameter("model_num") = -1;
    *parameter("model_num_fallback") = fallback;
    const int rc = fuzz::kernel().bind();
    bool unsure = false;
    check_probe(rc, pi_text, fallback, &unsure);
    fuzz::kernel().run_for(1 * kSecond);
    for (const auto &[address, mutex] : fuzz::kernel().impl().mutexes)
        FUZZ_CHECK(mutex.owner == nullptr, "a lock is still held after the probe");
    FUZZ_CHECK(fuzz::kernel().violations().empty(),
               "kernel misuse: " + fuzz::kernel().violations()[0]);
    return 0;
}
