// The lines each Raspberry Pi brings out to the board, told by its model text. Above them
// lie the Pi's own wiring, which the device tree may still name: on a Compute Module 4
// GPIO 28-45 carry its Ethernet, Bluetooth, WLAN and flash; on a Pi 5 or Compute Module 5
// RP1's lines from 28 up are its Ethernet PHY reset, camera clocks and the like. Driving
// one of them (a board model wired for another module, or an overlay naming every line)
// breaks the Pi, so a model that needs one is refused before any line is named.
#include "driver/core/pi_connector.h"

#include "driver/kernel_services.h"

namespace vornalux {
namespace {

constexpr GpioSet gpiosUpTo(int last) {
    return (GpioSet{1} << (last + 1)) - 1;
}
// The 40-pin header of every Pi, and the connectors of the Compute Modules 0, 4 and 5.
constexpr GpioSet kHeaderGpios = gpiosUpTo(27);
// The SO-DIMM modules (the first one, 3, 3+ and 4S) bring out GPIO 0-45.
constexpr GpioSet kSodimmGpios = gpiosUpTo(45);
constexpr GpioSet kEveryGpio = ~GpioSet{0};

struct Connector {
    const char *modelPrefix;
    GpioSet gpios;
};

// The first prefix the model text starts with decides; every other Raspberry Pi has the
// header's lines. A text that is not a Raspberry Pi's (a test machine) restricts nothing.
constinit const Connector kConnectors[] = {
    {"Raspberry Pi Compute Module 4S", kSodimmGpios},
    {"Raspberry Pi Compute Module 3", kSodimmGpios},
    {"Raspberry Pi Compute Module Rev", kSodimmGpios},
    {"Raspberry Pi", kHeaderGpios},
};

// The longest model text is the Compute Module 5 Lite's, about 40 bytes.
constexpr int kModelTextMax = 63;
constinit char piModelText[kModelTextMax + 1] = {};
constinit GpioSet piGpios = kEveryGpio;

// "30, 31, 32": at most 64 numbers (a GpioSet's bits) of up to 4 characters.
constexpr int kGpioListSize = 64 * 4 + 1;

void formatGpios(GpioSet gpios, char *list) {
    int at = 0;
    for (int gpio = 0; gpio < 64; ++gpio)
        if ((gpios & (GpioSet{1} << gpio)) != 0)
            at += vxk_scnprintf(list + at, kGpioListSize - at, at == 0 ? "%d" : ", %d", gpio);
    list[at] = 0;
}

bool piCarries(int model, int level, const char *verdict) {
    const GpioSet missing = piGpiosMissing(planGpios(linePlanOf(model)));
    if (missing == 0)
        return true;
    char list[kGpioListSize];
    formatGpios(missing, list);
    vxk_printk(level, "vornalux: model %d %s: it needs GPIO %s, which %s does not bring out\n",
               model, verdict, list, piModelText);
    return false;
}

} // namespace

long readPiModelText(char *text, int count) {
    struct vxk_file *file = vxk_filp_open(kPiModelPath, 0, 0);
    if (vxk_is_err_or_null(file))
        return kPiModelUnreadable;
    int64_t pos = 0;
    const long got = vxk_kernel_read(file, text, count, &pos);
    vxk_filp_close(file);
    return got;
}

void readPiConnector() {
    vxk_memset(piModelText, 0, sizeof piModelText);
    piGpios = kEveryGpio;
    if (readPiModelText(piModelText, kModelTextMax) <= 0)
        return;
    for (const Connector &connector : kConnectors) {
        if (vxk_strncmp(piModelText, connector.modelPrefix, vxk_strlen(connector.modelPrefix)) ==
            0) {
            piGpios = connector.gpios;
            return;
        }
    }
}

GpioSet piGpiosMissing(GpioSet wanted) {
    return wanted & ~piGpios;
}

bool piCarriesCandidate(int model) {
    return piCarries(model, VXK_LOG_INFO, "not tried");
}

bool piCarriesModel(int model) {
    return piCarries(model, VXK_LOG_ERR, "cannot be used on this Pi");
}

} // namespace vornalux
