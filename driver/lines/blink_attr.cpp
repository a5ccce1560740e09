// Blink files: a train of pulses on an output, timed by sleeping in the writer's context.
#include "driver/lines/line_attrs.h"

namespace vornalux {
namespace {

// A write holds its writer (and the file) for the whole train and msleep cannot be
// interrupted, so a train may last at most five minutes; longer ones are refused.
constexpr long kBlinkMaxTotalMs = 5 * 60 * 1000;
// Each number is checked against the total first, which keeps the total's arithmetic small.
static_assert(int64_t{2} * kBlinkMaxTotalMs * kBlinkMaxTotalMs < INT64_MAX / 2);

struct BlinkTrain {
    long onMs;
    long pauseMs;
    long count;
};

// "<on>[<sep><pause>[<sep><count>]]": exactly one separator character of any kind is
// skipped, and a number without digits reads as 0.
BlinkTrain parseBlink(const char *buf, size_t count) {
    const char *end = buf + count;
    BlinkTrain train = {0, 0, 1};
    char *next = nullptr;
    train.onMs = vxk_simple_strtol(buf, &next, 10);
    const char *field = next + 1;
    if (field >= end)
        return train;
    train.pauseMs = vxk_simple_strtol(field, &next, 10);
    field = next + 1;
    if (field >= end)
        return train;
    long repeats = vxk_simple_strtol(field, &next, 10);
    train.count = repeats < 1 ? 1 : repeats;
    return train;
}

// The pause only counts between pulses, so a single pulse ignores it; a negative pause that
// would be slept is an almost endless sleep and is refused.
bool withinBounds(const BlinkTrain &train) {
    if (train.onMs > kBlinkMaxTotalMs || train.count > kBlinkMaxTotalMs)
        return false;
    long pauses = train.count - 1;
    if (pauses > 0 && (train.pauseMs < 0 || train.pauseMs > kBlinkMaxTotalMs))
        return false;
    int64_t total = int64_t{train.count} * train.onMs;
    if (pauses > 0)
        total += int64_t{pauses} * train.pauseMs;
    return total <= kBlinkMaxTotalMs;
}

// Ends at logical 0 whatever the level was before.
void runBlink(GpioBean *bean, const BlinkTrain &train) {
    for (long i = 0; i < train.count; ++i) {
        gpioSetVal(bean, 1);
        vxk_msleep(static_cast<unsigned int>(train.onMs));
        gpioSetVal(bean, 0);
        if (i + 1 < train.count)
            vxk_msleep(static_cast<unsigned int>(train.pauseMs));
    }
}

} // namespace

// An on time of 0 or below (also no digits) is a train of nothing and succeeds.
long devAttrGpioBlink_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                            size_t count) {
    GpioBean *bean = gpioGetBean(dev, attr);
    if (bean == nullptr)
        return -VXK_EFAULT;
    if (!gpioIsOutput(bean))
        return -VXK_EPERM;
    BlinkTrain train = parseBlink(buf, count);
    if (train.onMs <= 0)
        return static_cast<long>(count);
    if (!withinBounds(train))
        return -VXK_EINVAL;
    runBlink(bean, train);
    return static_cast<long>(count);
}

} // namespace vornalux
