// The command exchange with the MCU and the lock that serialises it.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

constexpr int kRxBuffSize = 100; // at most 99 reply bytes and a terminating 0

extern uint8_t softUartRxBuff[kRxBuffSize];
extern int softUartRxBuffIdx;
extern struct vxk_mutex mcuMutex;

int softUartInit(); // 0 when the link is up, else the negative error of the failed step
bool softUartSendAndWait(const uint8_t *cmd, int cmdLen, int respLen, int timeoutMs, bool log);
void softUartRxCallback(uint8_t byte);
int mcuLock(); // 0 when mcuMutex is held, -VXK_EBUSY otherwise

} // namespace vornalux
