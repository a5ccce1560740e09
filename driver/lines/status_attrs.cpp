// Status files: read a line's logical value, drive an output by a word such as "on".
#include "driver/lines/line_attrs.h"
#include "driver/mcu/settings.h"

namespace vornalux {
namespace {

enum class Action { Set1, Set0, Toggle };

struct StatusWord {
    char first;  // upper case
    char second; // upper case; 0 for any
    Action action;
};

// Only the deciding characters are read: "yes", "enable", "true" and "flip" are all words.
constinit const StatusWord kStatusWords[] = {
    {'1', 0, Action::Set1},   {'Y', 0, Action::Set1},   {'E', 0, Action::Set1},
    {'0', 0, Action::Set0},   {'N', 0, Action::Set0},   {'D', 0, Action::Set0},
    {'O', 'N', Action::Set1}, {'O', 'F', Action::Set0}, {'F', 0, Action::Toggle},
    {'T', 0, Action::Toggle},
};

// The kernel ends the written text with a 0 byte, so the second character is always there.
const StatusWord *statusWordOf(const char *text) {
    char first = toUpper(text[0]);
    char second = toUpper(text[1]);
    for (const StatusWord &word : kStatusWords)
        if (word.first == first && (word.second == 0 || word.second == second))
            return &word;
    return nullptr;
}

// A failed read (negative) counts as "not 1", so the toggle drives 1.
int valueAfter(const GpioBean *bean, Action action) {
    switch (action) {
    case Action::Set1:
        return 1;
    case Action::Set0:
        return 0;
    case Action::Toggle:
        return gpioGetVal(bean) == 1 ? 0 : 1;
    }
    return 0;
}

bool isClaimFlag(int flags) {
    return flags == VXK_GPIOD_IN || flags == VXK_GPIOD_OUT_LOW || flags == VXK_GPIOD_OUT_HIGH;
}

} // namespace

bool gpioIsOutput(const GpioBean *bean) {
    return bean->flags == VXK_GPIOD_OUT_LOW || bean->flags == VXK_GPIOD_OUT_HIGH;
}

// A read that fails is reported as the read's error rather than printed as a level.
long devAttrGpio_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf) {
    GpioBean *bean = gpioGetBean(dev, attr);
    if (bean == nullptr)
        return -VXK_EFAULT;
    if (!isClaimFlag(bean->flags))
        return -VXK_EPERM;
    int value = gpioGetVal(bean);
    if (value < 0)
        return value;
    return vxk_sysfs_emit(buf, "%d\n", value);
}

long devAttrGpio_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                       size_t count) {
    GpioBean *bean = gpioGetBean(dev, attr);
    if (bean == nullptr)
        return -VXK_EFAULT;
    if (!gpioIsOutput(bean))
        return -VXK_EPERM;
    if (bean->heldByFramework)
        return -VXK_EBUSY;
    const StatusWord *word = statusWordOf(buf);
    if (word == nullptr)
        return -VXK_EINVAL;
    gpioSetVal(bean, valueAfter(bean, word->action));
    return static_cast<long>(count);
}

long devAttrGpioMode_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf) {
    GpioBean *bean = gpioGetBean(dev, attr);
    if (bean == nullptr)
        return -VXK_EFAULT;
    if (bean->flags == VXK_GPIOD_IN)
        return vxk_sysfs_emit(buf, "in\n");
    if (gpioIsOutput(bean))
        return vxk_sysfs_emit(buf, "out\n");
    return vxk_sysfs_emit(buf, "x\n");
}

} // namespace vornalux
