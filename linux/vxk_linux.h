/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Shared by the files of the shim that maps driver/kernel_services.h onto the real
 * kernel. Only the shim includes kernel headers; the driver sees the vxk_ boundary alone.
 */
#ifndef VORNALUX_PLATFORM_LINUX_VXK_LINUX_H
#define VORNALUX_PLATFORM_LINUX_VXK_LINUX_H

#include <linux/build_bug.h>
#include <linux/version.h>

#include "driver/kernel_services.h"

/* Interface changes between the kernels the module is built for. */
#define VXK_CLASS_CREATE_HAS_OWNER \
	(LINUX_VERSION_CODE < KERNEL_VERSION(6, 4, 0))
#define VXK_PLATFORM_REMOVE_IS_VOID \
	(LINUX_VERSION_CODE >= KERNEL_VERSION(6, 11, 0))
#define VXK_I2C_PROBE_HAS_ONE_ARG \
	(LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0))
/* hrtimer_setup() sets the callback with the rest; hrtimer_init() went away in 6.15. */
#define VXK_HAS_HRTIMER_SETUP (LINUX_VERSION_CODE >= KERNEL_VERSION(6, 13, 0))

/*
 * The driver embeds raw storage for kernel objects it cannot see (timers, mutexes,
 * attribute records); every overlay goes through this check, so a kernel whose object
 * outgrows the storage fails to build instead of corrupting the neighbouring fields.
 */
#define VXK_OVERLAY(kernel_type, vxk_object)                             \
	({                                                               \
		BUILD_BUG_ON(sizeof(kernel_type) >                       \
			     sizeof((vxk_object)->kernel_storage));      \
		BUILD_BUG_ON(__alignof__(kernel_type) >                  \
			     __alignof__((vxk_object)->kernel_storage)); \
		(kernel_type *)(vxk_object)->kernel_storage;             \
	})

/* The driver record whose storage holds the kernel object at ptr. */
#define VXK_OWNER_OF(ptr, vxk_type) \
	((vxk_type *)((char *)(ptr)-offsetof(vxk_type, kernel_storage)))

#endif
