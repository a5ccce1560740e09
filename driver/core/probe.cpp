// Probe and teardown: bring the board up in a fixed order, undo any part of it in one place.
#include "driver/core/board_model.h"
#include "driver/core/board_setup.h"
#include "driver/core/driver.h"
#include "driver/core/frameworks.h"
#include "driver/core/model_detect.h"
#include "driver/lines/gpio_bean.h"
#include "driver/mcu/mcu_link.h"
#include "driver/secelem/atecc.h"
#include "driver/softuart/soft_uart.h"

namespace vornalux {

constinit bool softUartInitialized = false;

namespace {

// The driver's state is one board's: a second matching node is refused, not probed over it.
constinit struct vxk_platform_device *boundBoard = nullptr;

// The class, devices, files, lines and frameworks of the resolved model; each step logs its
// failure and the kernel's error is passed on.
int createBoard(struct vxk_platform_device *pdev) {
    pDeviceClass = vxk_class_create("vornalux");
    if (vxk_is_err_or_null(pDeviceClass)) {
        vxk_printk(VXK_LOG_ERR, "vornalux: failed to create device class\n");
        return pDeviceClass == nullptr ? -VXK_ENOMEM : static_cast<int>(vxk_ptr_err(pDeviceClass));
    }
    // The board's platform device is the devices' parent: they are its functions.
    int error = createDevices(vxk_platform_device_dev(pdev));
    if (error != 0) {
        vxk_printk(VXK_LOG_ERR, "vornalux: failed to create devices\n");
        return error;
    }
    readWatchdogTimeout();
    error = claimLines();
    if (error != 0) {
        vxk_printk(VXK_LOG_ERR, "vornalux: error setting up GPIOs\n");
        return error;
    }
    return registerFrameworks(pdev);
}

// Up to the model: no file exists yet, so nothing else can use the link or the lock.
int startLink(struct vxk_platform_device *pdev) {
    vxk_mutex_init(&mcuMutex);
    ateccInit();
    gpioSetPlatformDev(pdev);
    if (!raspberry_soft_uart_set_rx_callback(softUartRxCallback)) {
        vxk_printk(VXK_LOG_ERR, "vornalux: error setting soft UART callback\n");
        return -VXK_EBUSY;
    }
    const int resolved = resolveModel();
    if (resolved != 0)
        return resolved;
    softUartInitialized = true;
    return 0;
}

void destroyClass() {
    if (!vxk_is_err_or_null(pDeviceClass))
        vxk_class_destroy(pDeviceClass);
    pDeviceClass = nullptr;
}

} // namespace

int vornalux_init(struct vxk_platform_device *pdev) {
    if (boundBoard != nullptr) {
        vxk_printk(VXK_LOG_ERR, "vornalux: a board is bound already; a second is refused\n");
        return -VXK_EBUSY;
    }
    softUartInitialized = false;
    vxk_printk(VXK_LOG_INFO, "vornalux: init\n");
    int error = startLink(pdev);
    if (error == 0)
        error = createBoard(pdev);
    if (error != 0) {
        // A deferred probe runs again once the missing controller registers.
        if (error == -VXK_EPROBE_DEFER)
            vxk_printk(VXK_LOG_INFO, "vornalux: lines not ready yet, probe deferred\n");
        else
            vxk_printk(VXK_LOG_ERR, "vornalux: init failed\n");
        cleanup();
        return error;
    }
    boundBoard = pdev;
    vxk_printk(VXK_LOG_INFO, "vornalux: ready\n");
    return 0;
}

void vornalux_exit(struct vxk_platform_device *pdev) {
    // The kernel removes only a device whose probe succeeded: another is none of this board's.
    if (VXK_WARN_ON(pdev != boundBoard))
        return;
    boundBoard = nullptr;
    cleanup();
    vxk_printk(VXK_LOG_INFO, "vornalux: exit\n");
}

// Every step checks what exists, so this also undoes a probe that stopped anywhere.
void cleanup() {
    unregisterFrameworks();
    destroyDevices();
    destroyClass();
    releaseBoardLines();
    if (softUartInitialized && !raspberry_soft_uart_finalize())
        vxk_printk(VXK_LOG_ERR, "vornalux: error finalizing soft UART\n");
    softUartInitialized = false;
}

} // namespace vornalux
