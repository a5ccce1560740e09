// vornalux-sim's command line: what each option sets, what is refused and why.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/vornalux-sim/sim_options.h"
#include "tools/vornalux-sim/sim_session.h"

namespace {

using vxtool::parse_options;
using vxtool::SimOptions;

struct Accepted {
    std::vector<std::string> args;
    std::function<bool(const SimOptions &)> holds;
    const char *what;
};

TEST(SimToolOptions, AcceptedCommandLinesSetWhatTheyName) {
    const Accepted cases[] = {
        {{"--mount", "/m"},
         [](const SimOptions &o) {
             return o.mount == "/m" && !o.model && o.board_model() == 7 && o.speed == 1.0;
         },
         "defaults: detection on a board 7 at real time"},
        {{"--model", "4", "--mount=/m"},
         [](const SimOptions &o) { return o.model == 4 && o.board_model() == 4; },
         "the board follows --model"},
        {{"--model", "12", "--board", "3", "--mount", "/m"},
         [](const SimOptions &o) { return o.model == 12 && o.board_model() == 3; },
         "--board wins over --model; models above 9 are the driver's business"},
        {{"--fallback=5", "--speed", "2.5", "--pi-model", "Some Pi", "--mount", "/m"},
         [](const SimOptions &o) {
             return o.fallback == 5 && o.speed == 2.5 && o.pi_model == "Some Pi";
         },
         "fallback, speed and Pi model text"},
        {{"--mcu-fw", "3.5", "--mcu-model", "2", "--mcu-setting", "WH=30", "--mcu-setting", "PE=1",
          "--trace", "t.vcd", "--mount", "/m"},
         [](const SimOptions &o) {
             return o.mcu_fw == "3.5" && o.mcu_model == 2 &&
                    o.mcu_settings == std::vector<std::string>{"WH=30", "PE=1"} &&
                    o.trace == "t.vcd";
         },
         "MCU options, settings repeatable and in order"},
        {{"--atecc-serial", "0123ABCDEF456789aa", "--mount", "/m"},
         [](const SimOptions &o) {
             return o.atecc_serial && (*o.atecc_serial)[0] == 0x01 && (*o.atecc_serial)[8] == 0xAA;
         },
         "secure-element serial in hex"},
        {{"--help"}, [](const SimOptions &o) { return o.help; }, "--help needs no mount"},
    };
    for (const Accepted &c : cases) {
        vxtool::ParseResult r = parse_options(c.args);
        ASSERT_TRUE(r.options) << c.what << ": " << r.error;
        EXPECT_TRUE(c.holds(*r.options)) << c.what;
    }
}

struct Refused {
    std::vector<std::string> args;
    const char *error_names; // a part of the error text
};

TEST(SimToolOptions, RefusedCommandLinesSayWhatIsWrong) {
    const Refused cases[] = {
        {{"--model", "7"}, "--mount"},
        {{"--mount", "/m", "--model"}, "--model needs a value"},
        {{"--mount", "/m", "--model", "0"}, "--model"},
        {{"--mount", "/m", "--model", "7x"}, "--model"},
        {{"--mount", "/m", "--board", "-2"}, "--board"},
        {{"--mount", "/m", "--speed", "0"}, "--speed"},
        {{"--mount", "/m", "--speed", "fast"}, "--speed"},
        {{"--mount", "/m", "--speed", "inf"}, "--speed"},
        {{"--mount", "/m", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--mount", "/m", "--no-mcu=1"}, "--no-mcu takes no value"},
        {{"--mount", "/m", "--mcu-fw", "4"}, "--mcu-fw"},
        {{"--mount", "/m", "--mcu-setting", "ZZ=1"},
         "a known code (SM SP PE PW PO PU PP PSD WE WH WW WSD UB SD0 SD1 SDR SDP CC)"},
        {{"--mount", "/m", "--mcu-setting", "WH30"}, "--mcu-setting"},
        {{"--mount", "/m", "--no-mcu", "--mcu-fw", "4.2"}, "--no-mcu"},
        {{"--mount", "/m", "--atecc-serial", "0123"}, "--atecc-serial"},
        {{"--mount", "/m", "--no-atecc", "--atecc-serial", "0123ABCDEF456789AA"}, "--no-atecc"},
    };
    for (const Refused &c : cases) {
        vxtool::ParseResult r = parse_options(c.args);
        EXPECT_FALSE(r.options) << c.error_names;
        EXPECT_NE(r.error.find(c.error_names), std::string::npos) << r.error;
    }
}

TEST(SimToolOptions, ModelAndFallbackBecomeModuleParametersOnlyWhenGiven) {
    auto args = [](std::vector<std::string> a) {
        a.insert(a.end(), {"--mount", "/m"});
        return vxtool::module_arguments(*parse_options(a).options);
    };
    EXPECT_EQ(args({}), std::vector<std::string>{});
    EXPECT_EQ(args({"--model", "7", "--fallback", "2"}),
              (std::vector<std::string>{"model_num=7", "model_num_fallback=2"}));
    EXPECT_EQ(args({"--fallback", "9"}), std::vector<std::string>{"model_num_fallback=9"});
}

} // namespace
