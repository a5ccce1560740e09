// The status LED in the LED class, so that kernel triggers can drive it. The class device
// and the files led/status and led/blink drive and read the one line: whichever wrote last
// sets it, and a running trigger sets it again at its next step.
//
// Named as the kernel names LEDs, colour:function: the colour is the board node's color
// property (the LED class's colour numbers), green when the node does not say, the colour of
// the board's status LED.
#include "driver/core/frameworks.h"
#include "driver/lines/gpio_bean.h"

namespace vornalux {

namespace {

// The LED class's names, indexed by its colour numbers (LED_COLOR_ID_*).
constexpr const char *kLedColors[] = {"white", "red",    "green",  "blue", "amber",
                                      "violet", "yellow", "ir",     "multicolor", "rgb",
                                      "purple", "orange", "pink",   "cyan", "lime"};
constexpr uint32_t kLedColorCount = sizeof(kLedColors) / sizeof(kLedColors[0]);
constexpr uint32_t kDefaultLedColor = 2; // green
constexpr const char *kLedFunction = "status";
// The longest colour, a colon, the function and its terminator.
constexpr int kLedNameSize = 24;

constinit bool registered = false;
constinit char ledName[kLedNameSize] = {};

// From a trigger's timer too: a line write does not sleep.
void setBrightness(struct vxk_led *, unsigned int brightness) {
    gpioSetVal(&gpioLed, brightness != 0 ? 1 : 0);
}

int brightness(struct vxk_led *) {
    return gpioGetVal(&gpioLed) == 1 ? 1 : 0;
}

constinit struct vxk_led statusLed = {ledName, 1, setBrightness, brightness, nullptr};

// A colour the class has no name for is refused as the class would, and the default named.
const char *ledColor(struct vxk_device *boardNode) {
    uint32_t color = kDefaultLedColor;
    if (vxk_device_property_read_u32(boardNode, kLedColorProperty, &color) != 0)
        return kLedColors[kDefaultLedColor];
    if (color >= kLedColorCount) {
        vxk_printk(VXK_LOG_ERR, "vornalux: LED color %u unknown, %s taken\n", color,
                   kLedColors[kDefaultLedColor]);
        return kLedColors[kDefaultLedColor];
    }
    return kLedColors[color];
}

} // namespace

int registerStatusLed(struct vxk_device *parent) {
    vxk_scnprintf(ledName, sizeof ledName, "%s:%s", ledColor(parent), kLedFunction);
    int rc = vxk_led_register(&statusLed, parent);
    registered = rc == 0;
    return rc;
}

void unregisterStatusLed() {
    if (registered)
        vxk_led_unregister(&statusLed);
    registered = false;
}

} // namespace vornalux
