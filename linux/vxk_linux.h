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

/* The driver's module parameters (driver/core/module.cpp), which the shim declares. */
extern int model_num;
extern int model_num_fallback;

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
#define VXK_OVERLAY(kernel_type, vxk_object)                          \
	({                                                            \
		typeof(vxk_object) __vxk_obj = (vxk_object);          \
		typeof(kernel_type) *__vxk_kernel =                   \
			(void *)__vxk_obj->kernel_storage;            \
		BUILD_BUG_ON(sizeof(*__vxk_kernel) >                  \
			     sizeof(__vxk_obj->kernel_storage));      \
		BUILD_BUG_ON(__alignof__(*__vxk_kernel) >             \
			     __alignof__(__vxk_obj->kernel_storage)); \
		__vxk_kernel;                                         \
	})

/* The driver record whose storage holds the kernel object at ptr. */
#define VXK_OWNER_OF(ptr, vxk_type) \
	container_of((void *)(ptr), vxk_type, kernel_storage)

#endif
