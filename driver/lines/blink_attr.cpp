// Blink files: a train of pulses on an output, timed by sleeping in the writer's context.
#include "driver/core/leading_number.h"
#include "driver/lines/line_attrs.h"

namespace vornalux {
namespace {

// A write holds its writer (and the file) for the whole train and msleep cannot be
// interrupted, so a train may last at most five minutes; longer ones are refused.
constexpr long kBlinkMaxTotalMs = 5 * 60 * 1000;
// Each number is checked against the total first, which keeps the total's arithmetic small.
static_assert(int64_t{2} * kBlinkMaxTotalMs * kBlinkMaxTotalMs < INT64_MAX / 2);

struct BlinkTrain {
    int64_t onMs;
    int64_t pauseMs;
    int64_t count;
    bool overflow; // a number read is beyond any bound: the train is refused
};

// "<on>[<sep><pause>[<sep><count>]]": exactly one separator character of any kind is
// skipped, and a number without digits reads as 0.
BlinkTrain parseBlink(const char *buf, size_t count) {
    const char *end = buf + count;
    BlinkTrain train = {0, 0, 1, false};
    LeadingNumber number = readLeadingNumber(buf, end);
    train.onMs = number.value;
    train.overflow = number.overflow;
    const char *field = number.end + 1;
    if (field >= end)
        return train;
    number = readLeadingNumber(field, end);
    train.pauseMs = number.value;
    train.overflow |= number.overflow;
    field = number.end + 1;
    if (field >= end)
        return train;
    number = readLeadingNumber(field, end);
    train.count = number.value < 1 ? 1 : number.value;
    train.overflow |= number.overflow;
    return train;
}

// The pause only counts between pulses, so a single pulse ignores it; a negative pause that
// would be slept is an almost endless sleep and is refused.
bool withinBounds(const BlinkTrain &train) {
    if (train.overflow || train.onMs > kBlinkMaxTotalMs || train.count > kBlinkMaxTotalMs)
        return false;
    int64_t pauses = train.count - 1;
    if (pauses > 0 && (train.pauseMs < 0 || train.pauseMs > kBlinkMaxTotalMs))
        return false;
    int64_t total = train.count * train.onMs;
    if (pauses > 0)
        total += pauses * train.pauseMs;
    return total <= kBlinkMaxTotalMs;
}

// Ends at logical 0 whatever the level was before.
void runBlink(GpioBean *bean, const BlinkTrain &train) {
    for (int64_t i = 0; i < train.count; ++i) {
        gpioSetVal(bean, 1);
        vxk_msleep(static_cast<unsigned int>(train.onMs));
        gpioSetVal(bean, 0);
        if (i + 1 < train.count)
            vxk_msleep(static_cast<unsigned int>(train.pauseMs));
    }
}

} // namespace

// An on time of 0 or below (also no digits) is a train of nothing and succeeds; a number
// too large for any count of milliseconds is out of bounds even when it is the on time.
long devAttrGpioBlink_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                            size_t count) {
    GpioBean *bean = gpioGetBean(dev, attr);
    if (bean == nullptr)
        return -VXK_EFAULT;
    if (!gpioIsOutput(bean))
        return -VXK_EPERM;
    BlinkTrain train = parseBlink(buf, count);
    if (train.onMs <= 0 && !train.overflow)
        return static_cast<long>(count);
    if (!withinBounds(train))
        return -VXK_EINVAL;
    runBlink(bean, train);
    return static_cast<long>(count);
}

} // namespace vornalux
