// Debounced files: the committed value (pollable), the minimum stable times, the counters.
#include "driver/lines/line_attrs.h"

namespace vornalux {
namespace {

constexpr uint64_t kUsPerMs = 1000;

long showMs(DebouncedGpioBean *bean, const uint64_t *minUs, char *buf) {
    if (bean == nullptr)
        return -VXK_EFAULT;
    return vxk_sysfs_emit(buf, "%llu\n",
                          static_cast<unsigned long long>(vxk_div_u64(*minUs, kUsPerMs)));
}

long showCount(DebouncedGpioBean *bean, const uint64_t *commits, char *buf) {
    if (bean == nullptr)
        return -VXK_EFAULT;
    return vxk_sysfs_emit(buf, "%llu\n", static_cast<unsigned long long>(*commits));
}

// Any 32-bit millisecond count is accepted: the microseconds are kept in 64 bits, so large
// numbers neither wrap nor get clamped.
long storeMs(DebouncedGpioBean *bean, uint64_t *minUs, const char *buf, size_t count) {
    unsigned int ms = 0;
    int rc = vxk_kstrtouint(buf, 10, &ms);
    if (rc != 0)
        return rc;
    debounceSetMinTime(bean, minUs, uint64_t{ms} * kUsPerMs);
    return static_cast<long>(count);
}

} // namespace

// The first read finds the file's node; from then on every commit wakes its pollers. A failed
// lookup is retried at the next read.
long devAttrGpioDeb_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf) {
    DebouncedGpioBean *bean = gpioGetDebouncedBean(dev, attr);
    if (bean == nullptr)
        return -VXK_EFAULT;
    if (bean->notifyNode == nullptr)
        bean->notifyNode = vxk_kernfs_find_attr(dev, attr->name);
    return vxk_sysfs_emit(buf, "%d\n", bean->debValue);
}

long devAttrGpioDebMsOn_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf) {
    DebouncedGpioBean *bean = gpioGetDebouncedBean(dev, attr);
    return showMs(bean, bean != nullptr ? &bean->onMinUs : nullptr, buf);
}

long devAttrGpioDebMsOff_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf) {
    DebouncedGpioBean *bean = gpioGetDebouncedBean(dev, attr);
    return showMs(bean, bean != nullptr ? &bean->offMinUs : nullptr, buf);
}

long devAttrGpioDebMsOn_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                              size_t count) {
    DebouncedGpioBean *bean = gpioGetDebouncedBean(dev, attr);
    if (bean == nullptr)
        return -VXK_EFAULT;
    return storeMs(bean, &bean->onMinUs, buf, count);
}

long devAttrGpioDebMsOff_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                               size_t count) {
    DebouncedGpioBean *bean = gpioGetDebouncedBean(dev, attr);
    if (bean == nullptr)
        return -VXK_EFAULT;
    return storeMs(bean, &bean->offMinUs, buf, count);
}

long devAttrGpioDebOnCnt_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf) {
    DebouncedGpioBean *bean = gpioGetDebouncedBean(dev, attr);
    return showCount(bean, bean != nullptr ? &bean->onCount : nullptr, buf);
}

long devAttrGpioDebOffCnt_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf) {
    DebouncedGpioBean *bean = gpioGetDebouncedBean(dev, attr);
    return showCount(bean, bean != nullptr ? &bean->offCount : nullptr, buf);
}

} // namespace vornalux
