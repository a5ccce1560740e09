/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The services boundary is shared with freestanding C++ and so names the C standard's
 * stdint.h. Kernel C has no such header: inside the shim it stands for the kernel's own
 * definitions. Only the shim's C files have this folder on their include path.
 */
#ifndef VORNALUX_COMPAT_STDINT_H
#define VORNALUX_COMPAT_STDINT_H

#include <linux/stddef.h>
#include <linux/types.h>
#include <linux/version.h>

/*
 * Older kernels (6.1) define uintptr_t but not intptr_t. A macro is safe here: the only
 * kernel header that would declare it, linux/types.h, is already in.
 */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 12, 0)
#define intptr_t long
#endif

#endif
