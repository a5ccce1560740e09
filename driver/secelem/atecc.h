// Serial number of the ATECC secure element on I2C.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

struct Atecc {
    uint8_t serial[9];
    bool valid;
};

extern Atecc _atecc;
extern const struct vxk_i2c_driver _atecc_i2c_driver;

// Prepares the lock that keeps concurrent first reads of serial_num apart. Call it at probe,
// before the serial_num file is created (no reader can be inside the handler then).
void ateccInit();

uint16_t ateccCrc16(const uint8_t *data, size_t length);
int _atecc_i2c_probe(struct vxk_i2c_client *client);
long devAttrAteccSerial_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);

extern struct vxk_attribute devAttrSecElSerialNum;

} // namespace vornalux
