// The button as an input device reporting its debounced level as a key, and the buzzer as an
// input beeper (SND_BELL).
#include "driver/core/frameworks.h"
#include "driver/lines/gpio_bean.h"

namespace vornalux {

namespace {

constinit bool buttonRegistered = false;
constinit bool buzzerRegistered = false;

void ringBuzzer(struct vxk_input *, int on) {
    gpioSetVal(&gpioBuzzer, on != 0 ? 1 : 0);
}

constinit struct vxk_input buttonInput = {
    "vornalux button", "vornalux/button", kDefaultButtonKeyCode, false, nullptr, nullptr};
constinit struct vxk_input buzzerInput = {
    "vornalux buzzer", "vornalux/buzzer", 0, true, ringBuzzer, nullptr};

// From the debounce timer: each commit is a press (1) or a release (0).
void buttonCommitted(DebouncedGpioBean *bean) {
    vxk_input_report_key(&buttonInput, bean->debValue == 1 ? 1 : 0);
}

// As gpio-keys takes it: a u32 "linux,code" on the node; an absent or impossible code
// leaves the default.
unsigned int keyCodeOf(struct vxk_device *boardNode) {
    uint32_t code = 0;
    if (vxk_device_property_read_u32(boardNode, kKeyCodeProperty, &code) != 0)
        return kDefaultButtonKeyCode;
    if (code == 0 || code > kKeyCodeLimit) {
        vxk_printk(VXK_LOG_ERR, "vornalux: button key code %u out of range, using %u\n", code,
                   kDefaultButtonKeyCode);
        return kDefaultButtonKeyCode;
    }
    return code;
}

} // namespace

int registerButtonInput(struct vxk_device *parent) {
    buttonInput.key_code = keyCodeOf(parent);
    int rc = vxk_input_register(&buttonInput, parent);
    buttonRegistered = rc == 0;
    if (buttonRegistered)
        debounceSetCommitListener(&gpioButton, buttonCommitted);
    return rc;
}

void unregisterButtonInput() {
    if (!buttonRegistered)
        return;
    debounceSetCommitListener(&gpioButton, nullptr);
    vxk_input_unregister(&buttonInput);
    buttonRegistered = false;
}

int registerBuzzerInput(struct vxk_device *parent) {
    int rc = vxk_input_register(&buzzerInput, parent);
    buzzerRegistered = rc == 0;
    return rc;
}

// The buzzer line is left as the last bell event set it; teardown releases it next.
void unregisterBuzzerInput() {
    if (!buzzerRegistered)
        return;
    vxk_input_unregister(&buzzerInput);
    buzzerRegistered = false;
}

} // namespace vornalux
