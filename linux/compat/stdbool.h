/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The services boundary is shared with freestanding C++ and so names the C standard's
 * stdbool.h. Kernel C has no such header: inside the shim it stands for the kernel's own
 * definitions. Only the shim's C files have this folder on their include path.
 */
#ifndef VORNALUX_COMPAT_STDBOOL_H
#define VORNALUX_COMPAT_STDBOOL_H

#include <linux/stddef.h>
#include <linux/types.h>

#endif
