// The serial_num file: registers the I2C driver just for the moment of a read.
#include "driver/core/board_model.h"
#include "driver/core/device_files.h"
#include "driver/secelem/atecc.h"

namespace vornalux {

namespace {

// "XX XX XX XX XX XX XX XX XX\n": nine fields of two digits, eight spaces, a newline.
constexpr long kSerialTextLength = 27;
static_assert(kSerialTextLength == sizeof(Atecc::serial) * 3);
static_assert(kSerialTextLength < VXK_PAGE_SIZE);

// Two reads that both find no serial number would register and remove the same driver
// record at once; this keeps one registration, probe and removal at a time. It also orders
// the probe's writes of `_atecc` before any reader's use of them.
constinit struct vxk_mutex ateccMutex = {};

// The probe runs on every matching device before the registration returns; removal then
// unbinds them again, so the driver is never registered outside this call. A registration
// that failed probed nothing and must not be undone: the kernel warns on removing a driver
// it does not know.
void probeMatchingDevices() {
    if (vxk_i2c_register_driver(&_atecc_i2c_driver) == 0)
        vxk_i2c_del_driver(&_atecc_i2c_driver);
}

long formatSerial(char *buf) {
    const uint8_t *s = _atecc.serial;
    return vxk_sysfs_emit(buf, "%02hX %02hX %02hX %02hX %02hX %02hX %02hX %02hX %02hX\n", s[0],
                          s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
}

} // namespace

// The device-tree and I2C id tables the kernel matches clients against.
constexpr const char *const _atecc_of_match[] = {"zentrovia,atecc", nullptr};
constexpr const char *const _atecc_i2c_id[] = {"atecc", nullptr};

constinit const struct vxk_i2c_driver _atecc_i2c_driver = {
    .name = "atecc",
    .compatible = _atecc_of_match,
    .ids = _atecc_i2c_id,
    .probe = _atecc_i2c_probe,
};

void ateccInit() {
    vxk_mutex_init(&ateccMutex);
}

long devAttrAteccSerial_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf) {
    (void)dev;
    (void)attr;
    if (VXK_WARN_ON(buf == nullptr))
        return -VXK_EFAULT;
    vxk_mutex_lock(&ateccMutex);
    if (!_atecc.valid)
        probeMatchingDevices();
    long rc = _atecc.valid ? formatSerial(buf) : -VXK_ENODEV;
    vxk_mutex_unlock(&ateccMutex);
    return rc;
}

constinit vxk_attribute devAttrSecElSerialNum = {
    "serial_num", kReadOnly, devAttrAteccSerial_show, nullptr, {}};

namespace {

constinit const DeviceFile kSecElemFiles[] = {
    {&pSecElDevice, &devAttrSecElSerialNum, FileWhen::Always},
};

} // namespace

static_assert(sizeof(kSecElemFiles) / sizeof(kSecElemFiles[0]) == kSecElemFileCount);

const DeviceFile &secElemFile(int index) {
    return VXK_WARN_ON(index < 0 || index >= kSecElemFileCount) ? kNoFile : kSecElemFiles[index];
}

} // namespace vornalux
