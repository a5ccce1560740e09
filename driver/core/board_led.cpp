// The status LED in the LED class, so that kernel triggers can drive it. The class device
// and the files led/status and led/blink drive and read the one line: whichever wrote last
// sets it, and a running trigger sets it again at its next step.
#include "driver/core/frameworks.h"
#include "driver/lines/gpio_bean.h"

namespace vornalux {

namespace {

constinit bool registered = false;

// From a trigger's timer too: a line write does not sleep.
void setBrightness(struct vxk_led *, unsigned int brightness) {
    gpioSetVal(&gpioLed, brightness != 0 ? 1 : 0);
}

int brightness(struct vxk_led *) {
    return gpioGetVal(&gpioLed) == 1 ? 1 : 0;
}

// devicename:color:function; the board does not say the LED's colour.
constinit struct vxk_led statusLed = {"vornalux::status", 1, setBrightness, brightness, nullptr};

} // namespace

int registerStatusLed(struct vxk_device *parent) {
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
